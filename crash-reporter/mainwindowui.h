#pragma once

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The report window's form. It owns nothing: every widget belongs to the window
// through Qt's parent chain.
class MainWindowUi
{
public:
    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* lblNotes = nullptr;
    QLabel* lblMessage = nullptr;
    QLineEdit* txtEmail = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* lblComment = nullptr;
    QPlainTextEdit* txtComment = nullptr;
    QCheckBox* chkRestart = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnClose = nullptr;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};
