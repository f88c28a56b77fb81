// Skinned push button: a template push button given a 16 x 16 icon beside its text
// and a tooltip. A click still reaches the dialog as the button's ordinary click.
#pragma once

#include <QPointer>
#include <QPushButton>

class CXTPButton {
  public:
    CXTPButton() = default;
    explicit CXTPButton(QPushButton* button) : m_button(button) {}

    void Attach(QPushButton* button) { m_button = button; }
    QPushButton* Button() const { return m_button; }

    // Icon resource `iconId` at `size`; a missing icon leaves the button as it was.
    bool SetIcon(QSize size, int iconId);
    void SetTooltip(const QString& text);
    // What every dialog does at initialisation: the 16 x 16 icon, then the tooltip.
    void SetIconAndTooltip(int iconId, const QString& text) {
        SetIcon(QSize(16, 16), iconId);
        SetTooltip(text);
    }

  private:
    QPointer<QPushButton> m_button;
};
