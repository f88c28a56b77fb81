// The main window's tab strip: every tab owns a page window, selecting a tab shows its
// page, tabs are drawn by the control (yellow fill, image, centred text), a tab can
// be disabled (grey text; selecting it snaps back to the previous tab) and a tab's image
// can be shown in grey (its sensor is not online) while the tab stays as it is.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <vector>

class QTabBar;

class CXTabCtrl : public QWidget {
    Q_OBJECT
  public:
    explicit CXTabCtrl(QWidget* parent = nullptr);
    ~CXTabCtrl() override;

    // Tabs along the bottom edge; pages then sit at (2, 1). Set before the first AddPage.
    bool m_bBottomTabs = false;

    void SetImageList(std::vector<QPixmap> images);
    // Appends a tab owning `page` (made a child of this control, its size kept).
    // The first page is shown, every later one hidden until its tab is chosen.
    void AddPage(QWidget* page, const QString& text, int image);
    void ReplacePage(int tab, QWidget* page, const QString& text, int image);
    void RemovePage(int tab);
    void RemoveAllPages();
    void ActivatePage(int tab);
    bool ActivatePageByText(const QString& text);
    bool ActivateAdjacentPage(bool forwards);
    void SetItemEnabled(int tab, bool enabled);
    bool IsItemEnabled(int tab) const;
    // The tab's image in grey, or in its colours again; text and state are untouched.
    void SetItemImageGrey(int tab, bool grey);
    bool IsItemImageGrey(int tab) const;
    // The tab's image in one colour (an alarm), or in its own colours again with an invalid
    // colour; grey wins while it is set.
    void SetItemImageTint(int tab, QColor tint);
    QColor ItemImageTint(int tab) const;
    void SetPageOffset(int x, int y) { m_ptPageOffset = QPoint(x, y); }
    void SetSelectedTextColor(QColor c);
    void SetNormalTextColor(QColor c);
    void SetDisabledTextColor(QColor c);

    int GetItemCount() const;
    int GetCurSel() const;
    QWidget* GetPage(int tab) const;
    QString GetItemText(int tab) const;
    // The strip itself: choosing a tab through it is what a click does.
    QTabBar* TabBar() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    class Strip;
    friend class Strip;

    void OnCurrentChanged(int tab);
    void LayoutStrip();
    QRect BodyRect() const;

    // Per tab, in tab order: the page it owns and its image index.
    struct Item {
        QPointer<QWidget> page;
        int image = -1;
        bool grey = false;
        QColor tint{};
        QPixmap tinted{}; // the image in `tint`, made when the tint changes
    };

    Strip* m_strip;
    std::vector<Item> m_items;
    std::vector<bool> m_abEnabled;
    int m_nPrevSel = 0;
    QPoint m_ptPageOffset{4, 25};
    QColor m_crSelected, m_crDisabled, m_crNormal;
    bool m_bSelectedSet = false, m_bDisabledSet = false, m_bNormalSet = false;
    std::vector<QPixmap> m_images;
    std::vector<QPixmap> m_greyImages; // the same images in grey, made once
};
