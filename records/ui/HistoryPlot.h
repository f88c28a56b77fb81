// The plot of the history window: each pixel column of each series drawn from its minimum to its
// maximum, neighbouring columns joined unless nothing was recorded between them, the zone
// boundaries of velocity as dashed lines, time and value grids, a cursor and a dragged span. It
// only draws what it is given and says what the mouse asks for; the window reads the rows.
#pragma once

#include "HistoryView.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class CHistoryPlot : public QWidget {
    Q_OBJECT
  public:
    struct Series {
        QColor colour;
        QString name;
    };
    struct Level {
        float value;
        QString name;
        QColor colour;
    };

    explicit CHistoryPlot(QWidget* parent = nullptr);

    // Pixel columns of the plotting area: the envelope to ask for.
    int Columns() const;
    void SetRange(const HistoryRange& range) {
        m_range = range;
        update();
    }
    void SetEnvelope(std::shared_ptr<const Envelope> envelope, std::vector<Series> series,
                     double joinSeconds);
    void SetLevels(std::vector<Level> levels) {
        m_levels = std::move(levels);
        update();
    }
    const Envelope* Shown() const { return m_envelope.get(); }
    // The cursor's time and the value of each series there, as one line of text.
    QString Readout(int column) const;

  signals:
    void spanChosen(double a, double b); // fractions of the width
    void zoomAsked(double at, double factor);
    void panAsked(double fraction);
    void cursorMoved(const QString& readout);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent*) override;

  private:
    QRect Area() const;
    double Fraction(int x) const;

    HistoryRange m_range;
    std::shared_ptr<const Envelope> m_envelope;
    std::vector<Series> m_series;
    std::vector<Level> m_levels;
    double m_joinSeconds = 1;
    int m_cursor = -1;   // column under the mouse, -1 outside
    int m_dragFrom = -1; // x where a left drag began
    int m_dragTo = -1;
    int m_panFrom = -1; // x where a right drag began
    int m_panShift = 0;
};
