// Two-state indicator: yellow while its state is non-zero, dark green at 0.
#pragma once

#include <QWidget>

class CDxAlarmStatic : public QWidget {
    Q_OBJECT
  public:
    explicit CDxAlarmStatic(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetState(int state);
    int State() const { return m_nState; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_nState = 0;
};
