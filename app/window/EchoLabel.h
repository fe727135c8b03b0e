// SPDX-License-Identifier: MIT
#pragma once
// The echo line's label. It is given a new line for every file of an operation, so it paints what
// lies under it itself, from a picture of its window's background and frame taken once: the label
// then counts as opaque, and a new line repaints the label alone, not the frame and the window
// behind it as well. The picture is taken again whenever something under it may have changed. No
// sibling may overlap the label, as none does in the progress window.

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <vector>

namespace brixamo {

class EchoLabel final : public QLabel {
  public:
    explicit EchoLabel(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool paintsBackdrop() const;
    QPixmap takeBackdrop();
    void watchAncestors();
    void forgetBackdrop();

    std::vector<QPointer<QWidget>> watched_;  // the ancestors, parent first, up to the window
    QPixmap backdrop_;
    bool taking_ = false;  // the ancestors' paint events are this label's own doing
};

}  // namespace brixamo
