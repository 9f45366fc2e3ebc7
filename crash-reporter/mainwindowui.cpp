/*
 * Builds the report window's widgets in code and sets their texts. setupUi stacks these in one
 * vertical layout: the notes and message labels, the e-mail field, a progress bar, the comment
 * label and editor, the restart box, and a row with Send and Close. It then calls retranslateUi
 * and connects slots by object name. retranslateUi fills in the title, the comment prompt, the
 * check box and the buttons, but leaves the notes, message and e-mail texts for the window to set.
 */
#include "mainwindowui.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each label is parented to `parent` and added to the end of `layout`, so the order of the
// addLabel calls decides the order on screen.
QLabel* addLabel(QWidget* parent, QVBoxLayout* layout, const char* objectName, bool wordWrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(wordWrap);
    layout->addWidget(label);
    return label;
}

} // namespace

void MainWindowUi::setupUi(QMainWindow* MainWindow)
{
    // A name the window already has is kept; connectSlotsByName later matches slots against these
    // object names.
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName("MainWindow");
    MainWindow->resize(400, 282);

    centralWidget = new QWidget(MainWindow);
    centralWidget->setObjectName("centralWidget");

    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");

    lblNotes = addLabel(centralWidget, verticalLayout, "lblNotes", true);
    lblMessage = addLabel(centralWidget, verticalLayout, "lblMessage", true);

    txtEmail = new QLineEdit(centralWidget);
    txtEmail->setObjectName("txtEmail");
    verticalLayout->addWidget(txtEmail);

    progressBar = new QProgressBar(centralWidget);
    progressBar->setObjectName("progressBar");
    // A range of zero to zero makes the bar show a busy indicator instead of a percentage.
    progressBar->setMaximum(0);
    progressBar->setValue(-1);
    progressBar->setTextVisible(false);
    verticalLayout->addWidget(progressBar);

    lblComment = addLabel(centralWidget, verticalLayout, "lblComment", false);

    txtComment = new QPlainTextEdit(centralWidget);
    txtComment->setObjectName("txtComment");
    QSizePolicy commentPolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    commentPolicy.setHorizontalStretch(0);
    commentPolicy.setVerticalStretch(0);
    commentPolicy.setHeightForWidth(txtComment->sizePolicy().hasHeightForWidth());
    txtComment->setSizePolicy(commentPolicy);
    txtComment->setMinimumSize(QSize(0, 10));
    verticalLayout->addWidget(txtComment);

    chkRestart = new QCheckBox(centralWidget);
    chkRestart->setObjectName("chkRestart");
    chkRestart->setChecked(true);
    verticalLayout->addWidget(chkRestart);

    // Made without a parent; addLayout below makes it a child of verticalLayout.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName("horizontalLayout");

    btnSend = new QPushButton(centralWidget);
    btnSend->setObjectName("btnSend");
    horizontalLayout->addWidget(btnSend);

    btnClose = new QPushButton(centralWidget);
    btnClose->setObjectName("btnClose");
    horizontalLayout->addWidget(btnClose);

    verticalLayout->addLayout(horizontalLayout);

    MainWindow->setCentralWidget(centralWidget);

    retranslateUi(MainWindow);

    // Runs only after every widget has its object name, so slots named for those widgets can be
    // found.
    QMetaObject::connectSlotsByName(MainWindow);
}

void MainWindowUi::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "Send Crash Report", nullptr));
    lblComment->setText(QCoreApplication::translate(
        "MainWindow",
        "<html><head/><body><p>Please describe steps to replicate this crash (optional):</p></body></html>",
        nullptr));
    chkRestart->setText(QCoreApplication::translate("MainWindow", "Restart application on close", nullptr));
    btnSend->setText(QCoreApplication::translate("MainWindow", "Send", nullptr));
    btnClose->setText(QCoreApplication::translate("MainWindow", "Close", nullptr));
}
