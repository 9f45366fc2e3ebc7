#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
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
    m_boxes.append({box->windowTitle(), box->text(), int(box->icon()), box->parentWidget() != nullptr});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}
