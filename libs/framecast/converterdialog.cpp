#include "converterdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace Ui {

// The dialog's form: one pointer per layout, spacer and widget, in the order they are made.
// Everything belongs to the dialog (Qt parents) and dies with it.
class ConverterDialog
{
public:
    QVBoxLayout* verticalLayout_3 = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* pageProgress = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QHBoxLayout* progressLayout = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QProgressBar* progressBar = nullptr;
    QSpacerItem* horizontalSpacer_3 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnStop = nullptr;
    QWidget* pageError = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QLabel* lblIcon = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* lblErrorTitle = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;
    QLabel* lblErrorMsg = nullptr;
    QSpacerItem* verticalSpacer_3 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QSpacerItem* horizontalSpacer_4 = nullptr;
    QPushButton* btnClose = nullptr;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("ConverterDialog"));
        dialog->resize(500, 150);
        dialog->setMinimumSize(QSize(500, 150));
        dialog->setMaximumSize(QSize(500, 150));
        dialog->setFont(layoutFont());

        verticalLayout_3 = new QVBoxLayout(dialog);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        stackedWidget = new QStackedWidget(dialog);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        stackedWidget->setContextMenuPolicy(Qt::PreventContextMenu);
        stackedWidget->setFrameShadow(QFrame::Plain);

        setupProgressPage();
        setupErrorPage();

        verticalLayout_3->addWidget(stackedWidget);

        retranslateUi(dialog);

        stackedWidget->setCurrentIndex(0);
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(tr("Convert meeting recording"));
        label->setText(tr("Converting the meeting recording"));
        btnResume->setText(tr("Resume"));
        btnPause->setText(tr("Pause"));
        btnStop->setText(tr("Stop"));
        lblIcon->setText(tr("Icon"));
        lblErrorTitle->setText(tr("Error while converting the meeting recording"));
        lblErrorMsg->setText(QString());
        btnClose->setText(tr("Cancel"));
    }

private:
    static QString tr(const char* text)
    {
        return QCoreApplication::translate("ConverterDialog", text, nullptr);
    }

    // The fixed 500-pixel window was laid out for the client's system font on macOS.
    // Elsewhere its texts use Liberation Sans, packaged, with Helvetica's metrics, so the
    // error page's title keeps to its room beside the icon.
    static QFont layoutFont()
    {
        QFont font;
#ifndef Q_OS_MACOS
        font.setFamilies({QStringLiteral("Liberation Sans")});
        font.setStyleHint(QFont::SansSerif);
#endif
        return font;
    }

    // Set on each label itself: a widget with a style sheet of its own does not take its
    // font from the page it is made on.
    static QFont fontOfSize(int pointSize)
    {
        QFont font = layoutFont();
        font.setPointSize(pointSize);
        return font;
    }

    static QLabel* makeGreyLabel(QWidget* parent, const char* name, int pointSize)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        l->setFont(fontOfSize(pointSize));
        l->setStyleSheet(QStringLiteral("color:#555555"));
        l->setAlignment(Qt::AlignCenter);
        return l;
    }

    static QPushButton* makeButton(QWidget* parent, const char* name)
    {
        auto* b = new QPushButton(parent);
        b->setObjectName(QLatin1String(name));
        return b;
    }

    // A row whose expanding spacer pushes the buttons added after it to the right.
    static QHBoxLayout* makeButtonRow(const char* name, QSpacerItem** spacer)
    {
        auto* row = new QHBoxLayout();
        row->setObjectName(QLatin1String(name));
        *spacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        row->addItem(*spacer);
        return row;
    }

    void setupProgressPage()
    {
        pageProgress = new QWidget();
        pageProgress->setObjectName(QStringLiteral("pageProgress"));
        verticalLayout_2 = new QVBoxLayout(pageProgress);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

        label = makeGreyLabel(pageProgress, "label", 16);
        verticalLayout_2->addWidget(label);

        progressLayout = new QHBoxLayout();
        progressLayout->setObjectName(QStringLiteral("progressLayout"));
        horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Preferred, QSizePolicy::Minimum);
        progressLayout->addItem(horizontalSpacer_2);
        progressBar = new QProgressBar(pageProgress);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressLayout->addWidget(progressBar);
        horizontalSpacer_3 = new QSpacerItem(40, 20, QSizePolicy::Preferred, QSizePolicy::Minimum);
        progressLayout->addItem(horizontalSpacer_3);
        verticalLayout_2->addLayout(progressLayout);

        horizontalLayout = makeButtonRow("horizontalLayout", &horizontalSpacer);
        btnResume = makeButton(pageProgress, "btnResume");
        horizontalLayout->addWidget(btnResume);
        btnPause = makeButton(pageProgress, "btnPause");
        horizontalLayout->addWidget(btnPause);
        btnStop = makeButton(pageProgress, "btnStop");
        // Enter must never stop a run by accident: Stop is not made the default button when
        // the focus reaches it or the dialog shows.
        btnStop->setAutoDefault(false);
        horizontalLayout->addWidget(btnStop);
        verticalLayout_2->addLayout(horizontalLayout);

        stackedWidget->addWidget(pageProgress);
    }

    void setupErrorPage()
    {
        pageError = new QWidget();
        pageError->setObjectName(QStringLiteral("pageError"));
        horizontalLayout_2 = new QHBoxLayout(pageError);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));

        verticalLayout_4 = new QVBoxLayout();
        verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
        lblIcon = new QLabel(pageError);
        lblIcon->setObjectName(QStringLiteral("lblIcon"));
        lblIcon->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        verticalLayout_4->addWidget(lblIcon);
        verticalSpacer = new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Preferred);
        verticalLayout_4->addItem(verticalSpacer);
        horizontalLayout_2->addLayout(verticalLayout_4);

        verticalLayout = new QVBoxLayout();
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        lblErrorTitle = makeGreyLabel(pageError, "lblErrorTitle", 14);
        verticalLayout->addWidget(lblErrorTitle);
        verticalSpacer_2 = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
        verticalLayout->addItem(verticalSpacer_2);
        lblErrorMsg = makeGreyLabel(pageError, "lblErrorMsg", 12);
        lblErrorMsg->setWordWrap(true);
        // File names are shown as they are: markup in a name must not make the list rich text.
        lblErrorMsg->setTextFormat(Qt::PlainText);
        verticalLayout->addWidget(lblErrorMsg);
        verticalSpacer_3 = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
        verticalLayout->addItem(verticalSpacer_3);
        horizontalLayout_3 = makeButtonRow("horizontalLayout_3", &horizontalSpacer_4);
        btnClose = makeButton(pageError, "btnClose");
        horizontalLayout_3->addWidget(btnClose);
        verticalLayout->addLayout(horizontalLayout_3);
        horizontalLayout_2->addLayout(verticalLayout);

        stackedWidget->addWidget(pageError);
    }
};

} // namespace Ui

namespace {

QString progressBarStyleSheet(const QString& chunkColour)
{
    return QStringLiteral(
               "QProgressBar{background:transparent; text-align:left;height:5px;border:0;"
               "margin-left:35px;margin-top:5px;margin-bottom:5px}\n"
               "QProgressBar::chunk{background-color: %1;width: 2px;margin: 0.0px;border-radius:2px;}")
        .arg(chunkColour, 0);
}

} // namespace

ConverterDialog::ConverterDialog(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ConverterDialog>())
{
    ui->setupUi(this);

    QStyle* appStyle = style();
    const QIcon critical = appStyle->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this);
    const int iconSize = appStyle->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    ui->lblIcon->setPixmap(critical.pixmap(QSize(iconSize, iconSize), QIcon::Normal, QIcon::Off));

    connect(ui->btnResume, &QPushButton::clicked, this, &ConverterDialog::onResumeBtnClicked);
    connect(ui->btnPause, &QPushButton::clicked, this, &ConverterDialog::onPauseBtnClicked);
    connect(ui->btnStop, &QPushButton::clicked, this, &ConverterDialog::onStopBtnClicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &ConverterDialog::closeClicked);

    ui->progressBar->setStyleSheet(progressBarStyleSheet(QStringLiteral("#529AF7")));
    ui->progressBar->setValue(0);

    setResumedState();
    showProgress();
}

// The widgets belong to the dialog; the form object only points at them.
ConverterDialog::~ConverterDialog() = default;

void ConverterDialog::setProgress(double percent)
{
    // The bar ignores values outside its range; keep the conversion to int defined for them.
    if (!(percent > -1.0 && percent < 101.0))
        return;
    ui->progressBar->setValue(static_cast<int>(percent));
}

void ConverterDialog::showError(const QString& message)
{
    ui->lblErrorMsg->setText(message);
    ui->stackedWidget->setCurrentWidget(ui->pageError);
    adjustSize();
    setFixedHeight(sizeHint().height());
}

void ConverterDialog::setPausedState()
{
    ui->btnPause->hide();
    ui->btnResume->show();
}

void ConverterDialog::setResumedState()
{
    ui->btnPause->show();
    ui->btnResume->hide();
}

void ConverterDialog::showProgress()
{
    ui->stackedWidget->setCurrentWidget(ui->pageProgress);
}

bool ConverterDialog::closeByConverter()
{
    m_closeByConverter = true;
    const bool done = close();
    m_closeByConverter = false;
    return done;
}

void ConverterDialog::reject()
{
    // QDialog would hide the window without a close event; the run must end through the
    // converter instead.
    if (progressPageShown())
        emit stopClicked();
    else
        emit closeClicked();
}

void ConverterDialog::closeEvent(QCloseEvent* event)
{
    if (progressPageShown() && !m_closeByConverter) {
        // A job may be running: stop it; the converter closes the dialog once it has ended.
        emit stopClicked();
        event->ignore();
        return;
    }
    emit closed();
    event->accept();
}

// The focus follows the toggle, so a second press of the same key toggles back instead of
// reaching the next button (Stop).
void ConverterDialog::onResumeBtnClicked()
{
    ui->btnPause->show();
    ui->btnPause->setFocus(Qt::OtherFocusReason);
    setResumedState();
    emit resumeClicked();
}

void ConverterDialog::onPauseBtnClicked()
{
    ui->btnResume->show();
    ui->btnResume->setFocus(Qt::OtherFocusReason);
    setPausedState();
    emit pauseClicked();
}

void ConverterDialog::onStopBtnClicked()
{
    emit stopClicked();
}

bool ConverterDialog::progressPageShown() const
{
    return ui->stackedWidget->currentWidget() == ui->pageProgress;
}
