/*
 * Draws recorded envelopes: each series has one min–max point per pixel column of the plot area,
 * drawn as a vertical stroke and joined to the previous column where Joined allows, over a value
 * grid, a time grid and dashed zone levels. The mouse only reports intent: a left drag emits
 * spanChosen, a right or middle drag shifts the drawn curve and emits panAsked on release, the
 * wheel emits zoomAsked, and moving emits cursorMoved with a readout of the column under the
 * pointer. The dialog turns these into a new range and later calls SetEnvelope, which resets the
 * pan shift.
 */
#include "HistoryPlot.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Margins around the plot area: the left one holds the value labels, the bottom one two lines of
// time labels.
constexpr int kLeft = 64;
constexpr int kRight = 12;
constexpr int kTop = 10;
constexpr int kBottom = 38;

// Steps of the time grid: from a second to a month.
constexpr double kTimeSteps[] = {1,    2,    5,    10,    15,    30,    60,    120,    300,    600,    900,
                                 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 2592000};

// Picks 1, 2, 5 or 10 times a power of ten, the smallest at least span/lines: span 37 over 6 lines
// gives raw 6.17, p 1 and step 10; span 12 gives step 2.
double NiceStep(double span, int lines) {
    const double raw = span / lines;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw) {
            return m * p;
        }
    }
    return 10 * p;
}

} // namespace

CHistoryPlot::CHistoryPlot(QWidget* parent) : QWidget(parent) {
    // Mouse tracking delivers move events with no button held, which the cursor readout needs.
    setMouseTracking(true);
    // The paint fills the whole widget white first, so Qt need not clear it beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

QRect CHistoryPlot::Area() const {
    // At least one pixel wide and high, so Fraction never divides by zero.
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

int CHistoryPlot::Columns() const {
    // The number of envelope points asked for per series.
    return Area().width();
}

double CHistoryPlot::Fraction(int x) const {
    const QRect a = Area();
    // Can fall outside 0..1 for a pointer beyond the area; with a 500-pixel area, x = 314 gives
    // 0.5.
    return static_cast<double>(x - a.left()) / a.width();
}

void CHistoryPlot::SetEnvelope(std::shared_ptr<const Envelope> envelope, std::vector<Series> series,
                               double joinSeconds) {
    m_envelope = std::move(envelope);
    m_series = std::move(series);
    m_joinSeconds = joinSeconds;
    if (m_envelope) {
        // The drawn range follows the envelope's request rather than the latest range asked for,
        // so the time axis matches the data shown.
        m_range = {m_envelope->request.from, m_envelope->request.to};
    }
    // A pan drag leaves its shift in place after release; new data arriving is what brings the
    // curve back.
    m_panShift = 0;
    update();
}

QString CHistoryPlot::Readout(int column) const {
    if (!m_envelope || column < 0 || column >= m_envelope->request.columns) {
        return {};
    }
    // Centre time of the column: with 0 to 1000 seconds over 500 columns, column 10 gives 21.
    const double t = m_range.from + (column + 0.5) * m_range.Width() / m_envelope->request.columns;
    // The second argument is true only for ranges shorter than 600 seconds.
    QString text = QString::fromStdString(HistoryTimeText(t, m_range.Width() < 600));
    for (std::size_t i = 0; i < m_envelope->points.size() && i < m_series.size(); ++i) {
        const EnvelopePoint& p = m_envelope->points[i][static_cast<std::size_t>(column)];
        text += QStringLiteral("   ") + m_series[i].name + QStringLiteral(": ");
        // A dash for no data, one value when the column holds a single level, lo~hi otherwise, all
        // to two decimals.
        if (!p.has) {
            text += QStringLiteral("-");
        } else if (p.lo == p.hi) {
            text += QString::number(static_cast<double>(p.lo), 'f', 2);
        } else {
            text += QString::number(static_cast<double>(p.lo), 'f', 2) + QStringLiteral("~") +
                    QString::number(static_cast<double>(p.hi), 'f', 2);
        }
    }
    return text;
}

void CHistoryPlot::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Qt::white);
    const QRect a = Area();
    g.setPen(QColor(130, 130, 130));
    g.drawRect(a.adjusted(0, 0, -1, -1));
    // With no range only the empty frame is drawn.
    if (!(m_range.Width() > 0)) {
        return;
    }
    float lo = 0;
    float hi = 1;
    // Without data the value scale stays 0 to 1, and no value grid or levels are drawn.
    const bool any = m_envelope && ValueSpan(*m_envelope, lo, hi);
    // Five percent headroom above and below; y maps vlo to the bottom pixel row and vhi to the
    // top.
    const double margin = (hi - lo) * 0.05;
    const double vlo = lo - margin;
    const double vhi = hi + margin;
    auto y = [&](double v) { return a.bottom() - (v - vlo) / (vhi - vlo) * (a.height() - 1); };
    const double shift = static_cast<double>(m_panShift);

    // Value grid and labels.
    const QFontMetrics fm(font());
    QPen minor(QColor(200, 200, 200), 1, Qt::DashLine);
    if (any) {
        const double step = NiceStep(vhi - vlo, 6);
        // Grid lines start at the first multiple of step at or above vlo.
        for (double v = std::ceil(vlo / step) * step; v <= vhi; v += step) {
            const int yy = static_cast<int>(std::lround(y(v)));
            g.setPen(minor);
            g.drawLine(a.left() + 1, yy, a.right() - 1, yy);
            g.setPen(Qt::black);
            g.drawText(QRect(0, yy - fm.height() / 2, kLeft - 6, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 6));
        }
    }
    // Time grid: a line per step, labels with the date where it changes.
    double step = kTimeSteps[std::size(kTimeSteps) - 1];
    // Takes the first step giving at most eight intervals: a one-hour range skips 300 (12
    // intervals) and takes 600 (6).
    for (const double s : kTimeSteps) {
        if (m_range.Width() / s <= 8) {
            step = s;
            break;
        }
    }
    // Steps of a day or more fall on local midnight.
    const double offset =
        step >= 86400 ? static_cast<double>(QDateTime::fromSecsSinceEpoch(0).offsetFromUtc()) : 0;
    // Lines fall on multiples of step counted in local time: at UTC+8 the offset is 28800, so a
    // day step lands on local 00:00.
    for (double t = std::ceil((m_range.from + offset) / step) * step - offset; t < m_range.to; t += step) {
        const int x =
            a.left() + static_cast<int>(std::lround((t - m_range.from) / m_range.Width() * a.width()));
        g.setPen(minor);
        g.drawLine(x, a.top() + 1, x, a.bottom() - 1);
        const std::string text = HistoryTimeText(t, false);
        g.setPen(Qt::black);
        // The first ten characters of the time text make the date line, and those after the
        // eleventh make the time line.
        const QString date = QString::fromStdString(text.substr(0, 10));
        const QString time = QString::fromStdString(text.substr(11));
        g.drawText(QRect(x - 60, a.bottom() + 3, 120, fm.height()), Qt::AlignHCenter, time);
        g.drawText(QRect(x - 60, a.bottom() + 3 + fm.height(), 120, fm.height()), Qt::AlignHCenter, date);
    }
    // Levels and series are clipped to the inside of the frame, leaving labels and margins
    // untouched.
    g.setClipRect(a.adjusted(1, 1, -1, -1));
    // Zone boundaries.
    for (const Level& l : m_levels) {
        if (!any || l.value < vlo || l.value > vhi) {
            continue;
        }
        const int yy = static_cast<int>(std::lround(y(l.value)));
        g.setPen(QPen(l.colour, 1, Qt::DashLine));
        g.drawLine(a.left(), yy, a.right(), yy);
        g.drawText(a.right() - fm.horizontalAdvance(l.name) - 4, yy - 2, l.name);
    }
    // Series: a vertical stroke per column, joined to the column before where nothing is missing.
    if (any) {
        // During a pan drag the curve moves by the dragged pixels before the new range has been
        // read.
        g.translate(shift, 0);
        for (std::size_t i = 0; i < m_envelope->points.size() && i < m_series.size(); ++i) {
            g.setPen(QPen(m_series[i].colour, 1));
            const std::vector<EnvelopePoint>& pts = m_envelope->points[i];
            int prev = -1;
            for (int c = 0; c < static_cast<int>(pts.size()); ++c) {
                const EnvelopePoint& p = pts[static_cast<std::size_t>(c)];
                if (!p.has) {
                    continue;
                }
                const int x = a.left() + c;
                const QPointF top(x, y(p.hi));
                const QPointF bottom(x, y(p.lo));
                if (p.hi != p.lo) {
                    g.drawLine(top, bottom);
                } else {
                    g.drawPoint(top);
                }
                // prev is the last column that had data, so a join may cross empty columns when
                // Joined accepts the pair; it runs from that column's last value to this one's
                // first.
                if (prev >= 0 && Joined(pts[static_cast<std::size_t>(prev)], p, m_joinSeconds)) {
                    g.drawLine(QPointF(a.left() + prev, y(pts[static_cast<std::size_t>(prev)].last)),
                               QPointF(x, y(p.first)));
                }
                prev = c;
            }
        }
        g.translate(-shift, 0);
    }
    // Legend.
    int lx = a.left() + 6;
    // Legend entries run left to right in one row, without wrapping.
    for (const Series& s : m_series) {
        g.fillRect(lx, a.top() + 5, 14, 8, s.colour);
        g.setPen(Qt::black);
        g.drawText(lx + 17, a.top() + 13, s.name);
        lx += 17 + fm.horizontalAdvance(s.name) + 10;
    }
    if (!any) {
        g.setPen(Qt::darkGray);
        // An envelope without values means the range had no rows; no envelope yet means the first
        // read is still pending.
        g.drawText(a, Qt::AlignCenter,
                   m_envelope ? QStringLiteral("所选时间内没有记录的数据") : QStringLiteral("正在读取..."));
    }
    // Dragged span and cursor.
    if (m_dragFrom >= 0 && m_dragTo >= 0) {
        // The dragged span is in widget pixels and covers the area's full height.
        g.fillRect(QRect(QPoint(std::min(m_dragFrom, m_dragTo), a.top()),
                         QPoint(std::max(m_dragFrom, m_dragTo), a.bottom())),
                   QColor(0, 0, 255, 40));
    }
    if (m_cursor >= 0) {
        g.setPen(QPen(QColor(0, 0, 255), 1));
        g.drawLine(a.left() + m_cursor, a.top(), a.left() + m_cursor, a.bottom());
    }
}

void CHistoryPlot::mousePressEvent(QMouseEvent* e) {
    const int x = static_cast<int>(e->position().x());
    // Left starts a span selection; right or middle start a pan from zero shift.
    if (e->button() == Qt::LeftButton) {
        m_dragFrom = m_dragTo = x;
    } else if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
        m_panFrom = x;
        m_panShift = 0;
    }
}

void CHistoryPlot::mouseMoveEvent(QMouseEvent* e) {
    const QRect a = Area();
    const int x = static_cast<int>(e->position().x());
    if (m_dragFrom >= 0) {
        // The span's moving end is kept inside the area.
        m_dragTo = std::clamp(x, a.left(), a.right());
    }
    if (m_panFrom >= 0) {
        m_panShift = x - m_panFrom;
    }
    // Column under the pointer, or -1 outside the area, for which Readout returns an empty text.
    m_cursor = a.contains(e->position().toPoint()) ? x - a.left() : -1;
    emit cursorMoved(Readout(m_cursor));
    update();
}

void CHistoryPlot::mouseReleaseEvent(QMouseEvent* e) {
    const int x = static_cast<int>(e->position().x());
    if (e->button() == Qt::LeftButton && m_dragFrom >= 0) {
        const int from = m_dragFrom;
        m_dragFrom = m_dragTo = -1;
        // Drags shorter than four pixels count as clicks and choose nothing.
        if (std::abs(x - from) >= 4) {
            emit spanChosen(Fraction(from), Fraction(x));
        }
        update();
    } else if (m_panFrom >= 0) {
        const int from = m_panFrom;
        m_panFrom = -1;
        // With a 500-pixel area, dragging 100 pixels right asks for a pan of -0.2 of the width.
        if (x != from) {
            // Dragging the curve right shows earlier times.
            emit panAsked(-static_cast<double>(x - from) / Area().width());
        }
    }
}

void CHistoryPlot::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        return;
    }
    // Wheel up zooms in to 0.8 of the width around the pointer's fraction; wheel down zooms out by
    // 1.25.
    emit zoomAsked(Fraction(static_cast<int>(e->position().x())), delta > 0 ? 0.8 : 1.25);
}

void CHistoryPlot::leaveEvent(QEvent*) {
    // Leaving hides the cursor line and clears the readout.
    m_cursor = -1;
    emit cursorMoved({});
    update();
}
