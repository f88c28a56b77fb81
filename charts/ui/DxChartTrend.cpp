/*
 * Holds the sensor's trend history and an off-screen RGB32 image of the chart. The history's
 * redraw callback and the caller's setting changes call Redraw, which renders the whole chart into
 * the image for the current time window. paintEvent only copies that image to the screen and draws
 * the click read-out over it. The image is made once, at the first paint, and a render asked for
 * behind a hidden tab waits for showEvent.
 */
#include "DxChartTrend.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>

#include <ctime>

CDxChartTrend::CDxChartTrend(QWidget* parent) : QWidget(parent) {
    m_show.fill(1);
    m_history.SetRedraw([this] { Redraw(); });
    // The whole client area comes from the image; no background erase is needed under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Hidden on purpose (a tab control hides the pages not selected), not merely not shown yet.
bool CDxChartTrend::InHiddenPage() const {
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            return true;
        }
    }
    return false;
}

void CDxChartTrend::Redraw() {
    if (m_image.isNull()) {
        return;
    }
    if (InHiddenPage()) {
        m_bStale = true;
        return;
    }
    m_bStale = false;
    // The window is fixed here and kept, so the read-out at each later paint covers the same time
    // span as the image under it.
    m_window = m_history.TimeWindow(std::time(nullptr));
    m_renderer.Render(m_image, m_layout, m_ranges, m_show, m_history, m_window, m_marks);
    update();
}

void CDxChartTrend::PrepareImage() {
    if (!m_image.isNull()) {
        return;
    }
    m_layout = ChartLayout::FromClient(width(), height());
    m_image = QImage(width(), height(), QImage::Format_RGB32);
    Redraw();
}

ExportResult CDxChartTrend::SaveImage(const std::string& path) const {
    if (m_image.isNull()) {
        return {false, "尚无曲线图像，无法导出", path};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(m_image)) {
        return {false, writer.errorString().toStdString(), path};
    }
    return WriteNewFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void CDxChartTrend::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) {
        // There is no image before the first paint, so this paint only creates and renders it, and
        // the update() in Redraw brings the paint that shows it.
        PrepareImage();
        return;
    }
    QPainter p(this);
    p.drawImage(0, 0, m_image);
    ChartRenderer::DrawReadout(p, m_layout, m_history, m_window, m_nCursorX);
}

void CDxChartTrend::showEvent(QShowEvent* event) {
    if (m_bStale) {
        Redraw();
    }
    QWidget::showEvent(event);
}

void CDxChartTrend::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        m_nCursorX = m_layout.InPlot(pos.x(), pos.y()) ? pos.x() : 0;
        emit clicked();
    }
    QWidget::mouseReleaseEvent(event);
}
