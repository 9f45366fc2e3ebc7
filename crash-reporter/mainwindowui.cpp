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

void MainWindowUi::setupUi(QMainWindow* MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName("MainWindow");
    MainWindow->resize(400, 282);

    centralWidget = new QWidget(MainWindow);
    centralWidget->setObjectName("centralWidget");

    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");

    lblNotes = new QLabel(centralWidget);
    lblNotes->setObjectName("lblNotes");
    lblNotes->setWordWrap(true);
    verticalLayout->addWidget(lblNotes);

    lblMessage = new QLabel(centralWidget);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setWordWrap(true);
    verticalLayout->addWidget(lblMessage);

    txtEmail = new QLineEdit(centralWidget);
    txtEmail->setObjectName("txtEmail");
    verticalLayout->addWidget(txtEmail);

    progressBar = new QProgressBar(centralWidget);
    progressBar->setObjectName("progressBar");
    progressBar->setMaximum(0);
    progressBar->setValue(-1);
    progressBar->setTextVisible(false);
    verticalLayout->addWidget(progressBar);

    lblComment = new QLabel(centralWidget);
    lblComment->setObjectName("lblComment");
    lblComment->setWordWrap(false);
    verticalLayout->addWidget(lblComment);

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
