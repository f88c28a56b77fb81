/*
 * SetState stores the value and schedules a repaint; paintEvent fills the whole widget from it.
 */
#include "DxAlarmStatic.h"

#include <QPainter>

void CDxAlarmStatic::SetState(int state) {
    m_nState = state;
    update();
}

void CDxAlarmStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_nState != 0 ? QColor(255, 255, 0) : QColor(0, 128, 0));
}
