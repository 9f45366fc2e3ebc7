/*
 * Answers message boxes by polling: every 20 ms it looks at the active modal widget, records what
 * a visible message box shows, then closes it with its Ok button or, when there is none, by
 * rejecting it.
 */
#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

MessageBoxAnswerer::MessageBoxAnswerer()
{
    m_poll.setInterval(20);
    connect(&m_poll, &QTimer::timeout, this, &MessageBoxAnswerer::answerOpenBox);
    m_poll.start();
}

void MessageBoxAnswerer::answerOpenBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // The text counts as cut when the label's minimum width hint is wider than the width it got; a
    // box without that label counts as not cut.
    const bool textCut = label && label->minimumSizeHint().width() > label->width();
    m_boxes.append({box->windowTitle(), box->text(), int(box->icon()), box->parentWidget() != nullptr,
                    box->frameGeometry().width(), textCut});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}
