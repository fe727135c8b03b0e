// SPDX-License-Identifier: MIT
#pragma once
// The progress window: one echo line in a frame and one button, Cancel while an operation runs and
// Close in error mode. Laid out in pixels at 96 dpi, grown where a larger font needs it; fixed
// size, no system menu, no close button.

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace brixamo {

class FrmMain : public QDialog {
    Q_OBJECT
  public:
    FrmMain();
    ~FrmMain() override;

    QGroupBox* fraMain;
    QLabel* lblEcho;
    QPushButton* cmdCancel;

    void cmdCancel_Click();
    void Form_Unload(bool& cancel);

    // Closes the window and lets it go; the close runs Form_Unload.
    void unload();
    // In error mode: the echo line's whole text and the failure's cause (empty when there is none)
    // in the line's tooltip, and the line selectable.
    void showFailure(const QString& cause);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Esc

  private:
    bool unloading_ = false;
};

// The loaded window, or null before LoadMainForm and after it is unloaded.
FrmMain* frmMain();
FrmMain* LoadMainForm();
// Unloads the window, if loaded: Form_Unload runs and the window is gone at once for the caller.
// From inside the window's own handlers the object itself is deleted once they have returned.
void UnloadMainForm();

}  // namespace brixamo
