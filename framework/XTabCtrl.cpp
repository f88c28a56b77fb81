/*
 * A tab control made of a hand-painted QTabBar strip over a bordered body, in which each page is a
 * child widget shown only while its tab is current. The owner keeps one record per tab in m_items
 * (page, image index, grey flag, tint and tinted copy) and an enabled flag in m_abEnabled, both
 * index-aligned with the strip's tabs; Strip reads them through m_owner to size and paint its
 * tabs. Every selection change arrives through the strip's currentChanged signal in
 * OnCurrentChanged, which swaps the visible page or snaps back from a disabled tab. SetImageList
 * also precomputes a greyed copy of every image.
 */
#include "XTabCtrl.h"

#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

namespace {
constexpr int kEdge = 2;            // the 3-D edge height the tab item sits below
const QColor kTabFill(255, 255, 0); // every tab is filled yellow

// The image's brightness only, lifted towards white so that it reads as inactive on the yellow
// fill; transparent parts stay transparent.
QPixmap Greyed(const QPixmap& image) {
    // ARGB32 lets each scanline be read and written as one QRgb per pixel, and it keeps the alpha.
    QImage img = image.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The grey level spans 96 to 255: a black pixel gives 96, and a white one gives 96 +
            // 255 * 5 / 8 = 255.
            const int grey = 96 + qGray(line[x]) * 5 / 8;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(img);
}

// The image in one colour: its light parts (the digit) stay white and its outline dark, so that
// it still reads.
QPixmap Tinted(const QPixmap& image, const QColor& tint) {
    QImage img = image.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int light = qGray(line[x]);
            // Pixels brighter than 200 turn white, pixels darker than 50 take a third of the tint,
            // and the rest take the tint itself; for example, tint (255, 0, 0) turns a dark pixel
            // into (85, 0, 0).
            const auto mix = [light](int c) { return light > 200 ? 255 : light < 50 ? c / 3 : c; };
            line[x] = qRgba(mix(tint.red()), mix(tint.green()), mix(tint.blue()), qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(img);
}
} // namespace

class CXTabCtrl::Strip : public QTabBar {
  public:
    explicit Strip(CXTabCtrl* owner) : QTabBar(owner), m_owner(owner) {
        setDrawBase(false);
        setExpanding(false);
    }

  protected:
    QSize tabSizeHint(int index) const override {
        // Every tab has the same height; only the width depends on the index.
        const int height = std::max(fontMetrics().height(), 18) + 8;
        // Tabs that would not all fit the strip give up their padding and the blanks around
        // their texts, so that every tab stays in view: a strip that scrolls hides pages.
        int natural = 0, content = 0;
        // The sums cover all tabs, so each tab's width depends on the others and on the owner's
        // width rather than the strip's.
        for (int i = 0; i < count(); ++i) {
            natural += ContentWidth(i, tabText(i)) + kTabPadding;
            content += ContentWidth(i, tabText(i).trimmed());
        }
        if (natural <= m_owner->width()) {
            return {ContentWidth(index, tabText(index)) + kTabPadding, height};
        }
        // The room left after the trimmed contents is shared equally, at least 4 pixels per tab;
        // for example, an owner 400 wide with 5 tabs whose content totals 330 gives a padding of
        // 14.
        const int padding = std::max(kMinTabPadding, (m_owner->width() - content) / std::max(count(), 1));
        return {ContentWidth(index, tabText(index).trimmed()) + padding, height};
    }

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionTab opt;
            initStyleOption(&opt, i);
            // The text is cleared so the style draws only the tab's shape; DrawItem then paints
            // the fill, the image and the text.
            opt.text.clear();
            painter.drawControl(QStyle::CE_TabBarTabShape, opt);
            DrawItem(painter, i);
        }
    }

  private:
    static constexpr int kTabPadding = 16;
    static constexpr int kMinTabPadding = 4;

    int ContentWidth(int index, const QString& text) const {
        const QFontMetrics fm = fontMetrics();
        int width = fm.horizontalAdvance(text);
        // An image adds one space's width before it plus its own width, the same layout DrawItem
        // draws.
        if (const QPixmap* image = ImageOf(index)) {
            width += fm.horizontalAdvance(QLatin1Char(' ')) + image->width();
        }
        return width;
    }

    const QPixmap* ImageOf(int index) const {
        // Both the tab index and the tab's image index are checked, since a tab may name a
        // negative image index or one beyond the image list.
        if (index < 0 || index >= static_cast<int>(m_owner->m_items.size())) {
            return nullptr;
        }
        const Item& item = m_owner->m_items[static_cast<std::size_t>(index)];
        if (item.image < 0 || item.image >= static_cast<int>(m_owner->m_images.size())) {
            return nullptr;
        }
        // The grey copy wins when the grey flag is set; otherwise the tinted copy is used if there
        // is one, else the plain image.
        if (!item.grey && !item.tinted.isNull()) {
            return &item.tinted;
        }
        return &(item.grey ? m_owner->m_greyImages : m_owner->m_images)[static_cast<std::size_t>(item.image)];
    }

    QColor TextColour(int index) const {
        // Each colour falls back to the palette until its setter has been called; the set flags
        // decide, not whether the stored colour is valid.
        if (!m_owner->IsItemEnabled(index)) {
            return m_owner->m_bDisabledSet ? m_owner->m_crDisabled
                                           : palette().color(QPalette::Disabled, QPalette::WindowText);
        }
        if (index == currentIndex()) {
            return m_owner->m_bSelectedSet ? m_owner->m_crSelected : palette().color(QPalette::ButtonText);
        }
        return m_owner->m_bNormalSet ? m_owner->m_crNormal : palette().color(QPalette::ButtonText);
    }

    void DrawItem(QPainter& painter, int index) {
        painter.save();
        // The fill is inset two pixels at each side and at the bottom and starts kEdge below the
        // top, so the style's shape stays visible around it.
        QRect r = tabRect(index).adjusted(2, 0, -2, -2);
        r.setTop(r.top() + kEdge);
        painter.fillRect(r, kTabFill);
        if (const QPixmap* image = ImageOf(index)) {
            // The image sits one space's width in from the fill's left edge, and the text
            // rectangle then begins after the image.
            r.setLeft(r.left() + painter.fontMetrics().horizontalAdvance(QLatin1Char(' ')));
            painter.drawPixmap(r.topLeft(), *image);
            r.setLeft(r.left() + image->width());
        }
        // The text rectangle takes back the kEdge removed for the fill, so the text is centred in
        // the tab's full height minus its bottom inset.
        r.setTop(r.top() - kEdge);
        painter.setPen(TextColour(index));
        // A squeezed tab centres its text without the blanks around it.
        const QString text = tabText(index);
        // The check measures against the room left after the image; for example, the text "  Page
        // 1  " in a narrowed tab is drawn as "Page 1".
        const bool squeezed = painter.fontMetrics().horizontalAdvance(text) > r.width();
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, squeezed ? text.trimmed() : text);
        painter.restore();
    }

    CXTabCtrl* m_owner;
};

CXTabCtrl::CXTabCtrl(QWidget* parent) : QWidget(parent), m_strip(new Strip(this)) {
    // Pages are switched only in OnCurrentChanged, so each selection change, by a click or by
    // ActivatePage, goes through it.
    connect(m_strip, &QTabBar::currentChanged, this, &CXTabCtrl::OnCurrentChanged);
}

CXTabCtrl::~CXTabCtrl() = default;

QTabBar* CXTabCtrl::TabBar() const {
    return m_strip;
}

// The grey copies are made once here, so painting never converts pixels; m_greyImages keeps the
// same indexes as m_images.
void CXTabCtrl::SetImageList(std::vector<QPixmap> images) {
    m_images = std::move(images);
    m_greyImages.clear();
    for (const QPixmap& image : m_images) {
        m_greyImages.push_back(Greyed(image));
    }
    LayoutStrip();
}

void CXTabCtrl::AddPage(QWidget* page, const QString& text, int image) {
    const int tab = m_strip->count();
    // The records are added before addTab, which can emit currentChanged for the first tab, so
    // OnCurrentChanged already finds this page.
    m_items.push_back({page, image});
    m_abEnabled.push_back(true);
    if (page->parentWidget() != this) {
        page->setParent(this);
    }
    page->move(m_bBottomTabs ? QPoint(2, 1) : m_ptPageOffset + QPoint(0, 2));
    // Only the first page starts visible; later pages stay hidden until their tab is selected.
    page->setVisible(tab == 0);
    m_strip->addTab(text);
    LayoutStrip();
}

void CXTabCtrl::ReplacePage(int tab, QWidget* page, const QString& text, int image) {
    if (tab < 0 || tab >= GetItemCount()) {
        return;
    }
    m_items[static_cast<std::size_t>(tab)] = {page, image};
    m_abEnabled[static_cast<std::size_t>(tab)] = true;
    m_strip->setTabText(tab, text);
    if (page->parentWidget() != this) {
        page->setParent(this);
    }
    page->move(m_ptPageOffset);
    // The new page is hidden first and the current tab's page is then shown, so the new page stays
    // visible when its tab is the current one.
    page->hide();
    if (QWidget* current = GetPage(GetCurSel())) {
        current->show();
    }
    m_strip->update();
}

void CXTabCtrl::RemovePage(int tab) {
    if (tab < 0 || tab >= GetItemCount()) {
        return;
    }
    // The records and the tab are removed; the page widget stays a child of this control.
    m_items.erase(m_items.begin() + tab);
    m_abEnabled.erase(m_abEnabled.begin() + tab);
    m_strip->removeTab(tab);
}

void CXTabCtrl::RemoveAllPages() {
    // Removing from the end keeps the remaining indexes valid on each pass.
    while (GetItemCount() > 0) {
        RemovePage(GetItemCount() - 1);
    }
}

void CXTabCtrl::ActivatePage(int tab) {
    // Out-of-range tabs are ignored along with disabled ones, since IsItemEnabled also checks the
    // range.
    if (tab != GetCurSel() && IsItemEnabled(tab)) {
        m_strip->setCurrentIndex(tab); // hides the current page and shows this one
    }
}

bool CXTabCtrl::ActivatePageByText(const QString& text) {
    for (int i = 0; i < GetItemCount(); ++i) {
        // The first 63 characters of a tab's text must equal the whole of `text`, so a text longer
        // than 63 characters never matches; the first matching tab wins.
        if (GetItemText(i).left(63) == text) {
            ActivatePage(i);
            return true;
        }
    }
    return false;
}

bool CXTabCtrl::ActivateAdjacentPage(bool forwards) {
    const int step = forwards ? 1 : -1;
    // Skips disabled tabs in the given direction without wrapping round; with no selection (-1),
    // forwards starts at tab 0 and backwards finds nothing.
    for (int i = GetCurSel() + step; i >= 0 && i < GetItemCount(); i += step) {
        if (IsItemEnabled(i)) {
            ActivatePage(i);
            return true;
        }
    }
    return false;
}

void CXTabCtrl::SetItemEnabled(int tab, bool enabled) {
    if (tab < 0 || tab >= GetItemCount()) {
        return;
    }
    // Only a real change repaints, and only that tab's rectangle; disabling the current tab does
    // not move the selection.
    if (m_abEnabled[static_cast<std::size_t>(tab)] != enabled) {
        m_abEnabled[static_cast<std::size_t>(tab)] = enabled;
        m_strip->update(m_strip->tabRect(tab));
    }
}

bool CXTabCtrl::IsItemEnabled(int tab) const {
    return tab >= 0 && tab < GetItemCount() && m_abEnabled[static_cast<std::size_t>(tab)];
}

void CXTabCtrl::SetItemImageGrey(int tab, bool grey) {
    if (tab < 0 || tab >= GetItemCount()) {
        return;
    }
    Item& item = m_items[static_cast<std::size_t>(tab)];
    if (item.grey != grey) {
        item.grey = grey;
        m_strip->update(m_strip->tabRect(tab));
    }
}

void CXTabCtrl::SetItemImageTint(int tab, QColor tint) {
    if (tab < 0 || tab >= GetItemCount()) {
        return;
    }
    Item& item = m_items[static_cast<std::size_t>(tab)];
    // An unchanged tint skips rebuilding the copy; an invalid tint clears the copy, so ImageOf
    // falls back to the plain image.
    if (item.tint == tint) {
        return;
    }
    item.tint = tint;
    const bool hasImage = item.image >= 0 && item.image < static_cast<int>(m_images.size());
    item.tinted =
        tint.isValid() && hasImage ? Tinted(m_images[static_cast<std::size_t>(item.image)], tint) : QPixmap();
    m_strip->update(m_strip->tabRect(tab));
}

QColor CXTabCtrl::ItemImageTint(int tab) const {
    return tab >= 0 && tab < GetItemCount() ? m_items[static_cast<std::size_t>(tab)].tint : QColor();
}

bool CXTabCtrl::IsItemImageGrey(int tab) const {
    return tab >= 0 && tab < GetItemCount() && m_items[static_cast<std::size_t>(tab)].grey;
}

void CXTabCtrl::SetSelectedTextColor(QColor c) {
    m_crSelected = c;
    m_bSelectedSet = true;
}

void CXTabCtrl::SetNormalTextColor(QColor c) {
    m_crNormal = c;
    m_bNormalSet = true;
}

void CXTabCtrl::SetDisabledTextColor(QColor c) {
    m_crDisabled = c;
    m_bDisabledSet = true;
}

int CXTabCtrl::GetItemCount() const {
    return static_cast<int>(m_items.size());
}

int CXTabCtrl::GetCurSel() const {
    // Returns -1 while the strip has no tabs.
    return m_strip->currentIndex();
}

QWidget* CXTabCtrl::GetPage(int tab) const {
    return tab >= 0 && tab < GetItemCount() ? m_items[static_cast<std::size_t>(tab)].page.data() : nullptr;
}

QString CXTabCtrl::GetItemText(int tab) const {
    // Read from the strip, so an out-of-range tab gives an empty string.
    return m_strip->tabText(tab);
}

void CXTabCtrl::OnCurrentChanged(int tab) {
    // A negative index arrives when the strip is left with no current tab, for example after its
    // last tab is removed.
    if (tab < 0) {
        return;
    }
    if (!IsItemEnabled(tab)) {
        // A disabled tab cannot stay selected: back to the previous one, its page still shown.
        const QSignalBlocker block(m_strip);
        // Blocking the strip's signals keeps this setCurrentIndex from re-entering
        // OnCurrentChanged, so m_nPrevSel and the shown page stay unchanged.
        m_strip->setCurrentIndex(m_nPrevSel);
        return;
    }
    if (tab != m_nPrevSel) {
        if (QWidget* previous = GetPage(m_nPrevSel)) {
            previous->hide();
        }
    }
    if (QWidget* page = GetPage(tab)) {
        page->show();
    }
    m_nPrevSel = tab;
}

QRect CXTabCtrl::BodyRect() const {
    // The body overlaps the strip by one pixel so that its border meets the tabs; for example, a
    // 26-pixel strip on a 200-pixel control gives a body at y 25 with height 175.
    const int strip = m_strip->sizeHint().height();
    return m_bBottomTabs ? QRect(0, 0, width(), height() - strip + 1)
                         : QRect(0, strip - 1, width(), height() - strip + 1);
}

void CXTabCtrl::LayoutStrip() {
    // The shape is set before the size hint is read, since the strip's hint depends on its shape.
    m_strip->setShape(m_bBottomTabs ? QTabBar::RoundedSouth : QTabBar::RoundedNorth);
    const int strip = m_strip->sizeHint().height();
    m_strip->setGeometry(0, m_bBottomTabs ? height() - strip : 0, width(), strip);
    // The strip is raised above the pages, which are its siblings, so a page placed under it
    // cannot cover the tabs.
    m_strip->raise();
    update();
}

void CXTabCtrl::resizeEvent(QResizeEvent*) {
    // Tab widths follow the owner's width, so every resize lays the strip out again.
    LayoutStrip();
}

void CXTabCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // The rectangle is shrunk by one pixel because drawRect with a one-pixel pen draws one pixel
    // beyond the width and height; this keeps the right and bottom lines inside the widget.
    painter.drawRect(BodyRect().adjusted(0, 0, -1, -1));
}
