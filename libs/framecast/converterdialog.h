#pragma once

#include <QDialog>

#include <memory>

class QCloseEvent;

namespace Ui {
class ConverterDialog;
}

// The converter's progress window.
//
// Page 0 shows the progress bar with Pause/Resume and Stop; page 1 (showError) shows the
// critical icon, a title, the list of failed recordings and Cancel. The dialog knows nothing
// of the conversion: it turns button presses, Esc and window closes into signals.
//
// Closing: while the progress page shows, every close the converter did not ask for (the
// window's close button, an application-wide close, Esc) is turned into stopClicked and
// refused, so the dialog never goes away under running threads. The converter ends the
// dialog with closeByConverter() once nothing runs any more; that close, and every close on
// the error page, emits closed.
class ConverterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConverterDialog(QWidget* parent = nullptr);
    ~ConverterDialog() override;

    // Shows the integer part of percent; values outside 0..100 leave the bar as it is.
    void setProgress(double percent);
    // Switches to the error page with message as plain text; the height follows the text,
    // the width stays 500.
    void showError(const QString& message);

    // The button changes of Pause and Resume, without a signal.
    void setPausedState();
    void setResumedState();
    // Makes the progress page the current page.
    void showProgress();

    // The converter closes the dialog: never refused, emits closed. Returns whether the
    // dialog closed (as QWidget::close).
    bool closeByConverter();

    // Esc: on the progress page the same as Stop (the dialog stays), on the error page the
    // same as Cancel.
    void reject() override;

signals:
    void pauseClicked();
    void resumeClicked();
    void stopClicked();
    void closeClicked();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onResumeBtnClicked();
    void onPauseBtnClicked();
    void onStopBtnClicked();
    bool progressPageShown() const;

    std::unique_ptr<Ui::ConverterDialog> ui;
    bool m_closeByConverter = false;
};
