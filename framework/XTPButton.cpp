/*
 * Holds a guarded pointer to a template push button; each setter does nothing when no button is
 * attached or the button is gone.
 */
#include "XTPButton.h"

#include "Resources.h"

bool CXTPButton::SetIcon(QSize size, int iconId) {
    const QIcon icon = LoadIconResource(iconId);
    if (!m_button || icon.isNull()) {
        return false;
    }
    m_button->setIcon(icon);
    m_button->setIconSize(size);
    return true;
}

void CXTPButton::SetTooltip(const QString& text) {
    if (m_button) {
        m_button->setToolTip(text);
    }
}
