#include "PromptLayout.h"

#include "Dialog.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Height of `text` laid out as the edit lays it out at `width` pixels, frame included.
int TextHeight(const QPlainTextEdit& edit, const QString& text, int width) {
    QTextDocument doc;
    doc.setDefaultFont(edit.font());
    doc.setDocumentMargin(edit.document()->documentMargin());
    doc.setDefaultTextOption(edit.document()->defaultTextOption());
    doc.setPlainText(text);
    doc.setTextWidth(width - 2 * edit.frameWidth());
    // The edit counts its last line as shown only with one more margin and a pixel below it.
    const double slack = doc.documentMargin() + 1;
    return static_cast<int>(std::ceil(doc.size().height() + slack)) + 2 * edit.frameWidth();
}

// Width the widest line asks for, frame and margins included.
int TextWidth(const QPlainTextEdit& edit, const QString& text) {
    const QFontMetrics fm(edit.font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, fm.horizontalAdvance(line));
    }
    const int margins = static_cast<int>(std::ceil(2 * edit.document()->documentMargin()));
    return widest + margins + 2 * edit.frameWidth() + edit.cursorWidth() + 2;
}

} // namespace

void GrowPromptToText(CDialog& dlg, int textId) {
    auto* edit = dlg.Item<QPlainTextEdit>(textId);
    if (!edit) {
        return;
    }
    edit->ensurePolished(); // the skin's frame and the template font count in the sizes below
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QString text = edit->toPlainText();

    const QWidget* owner = dlg.parentWidget();
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QSize dialog = dlg.size();
    const QRect before = edit->geometry();
    QSize room = before.size();
    if (screen) {
        const QSize most = screen->availableGeometry().size() * 2 / 3;
        room = room.expandedTo(before.size() + most - dialog);
    }

    const int width = std::clamp(TextWidth(*edit, text), before.width(), room.width());
    const int needed = TextHeight(*edit, text, width);
    const int height = std::clamp(needed, before.height(), room.height());
    edit->setVerticalScrollBarPolicy(needed > height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);

    const int dw = width - before.width();
    const int dh = height - before.height();
    if (dw == 0 && dh == 0) {
        return;
    }
    for (QWidget* w : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == edit || w->isWindow()) {
            continue;
        }
        const QRect r = w->geometry();
        w->move(r.x() + (r.center().x() > before.center().x() ? dw : 0),
                r.y() + (r.top() >= before.bottom() ? dh : 0));
    }
    edit->resize(width, height);
    dlg.setFixedSize(dialog.width() + dw, dialog.height() + dh);
}
