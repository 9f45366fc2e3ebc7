#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers every modal message box that opens while it lives (in-process, on
// the GUI thread) and records what each box said.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        int icon = 0;
        bool hasParent = false;
        // The box's width, and whether its text needs more width than its
        // label got (part of it cut off).
        int width = 0;
        bool textCut = false;
    };

    MessageBoxAnswerer();

    const QList<Box>& boxes() const { return m_boxes; }

private:
    void answerOpenBox();

    QTimer m_poll;
    QList<Box> m_boxes;
};
