// Picture control: draws the image file at its path stretched to the control, read
// anew at every paint so a replaced file shows at the next repaint. A missing or
// unreadable file draws nothing.
#pragma once

#include <QString>
#include <QWidget>

class CDxPngCtl : public QWidget {
    Q_OBJECT
  public:
    explicit CDxPngCtl(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetImagePath(const QString& path);
    const QString& ImagePath() const { return m_strPath; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_strPath = QStringLiteral("res/demo.png"); // relative to the working directory
};
