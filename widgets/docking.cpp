// SPDX-License-Identifier: MIT
#include "widgets/docking.h"

#include <QEvent>
#include <QFrame>
#include <QWidget>
#include <algorithm>

namespace tonvara {

namespace {

// Keeps marked widgets docked as their parents resize. applyDocking walks the tree once and gives
// each marked widget below the root a filter, which docks it at once and again at each Resize
// event of its parent. The filter is a QObject child of its widget and so is deleted with it.
// Widgets created after the walk get no filter.
class DockFilter final : public QObject {
public:
    DockFilter(QWidget* docked, QString align, bool anchorTop)
        : QObject(docked), m_docked(docked), m_align(std::move(align)), m_anchorTop(anchorTop),
          m_top(docked->y())
    {
        // Needs a non-null parent, which applyDocking checks before it creates the filter.
        m_docked->parentWidget()->installEventFilter(this);
        dock();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_docked->parentWidget() && event->type() == QEvent::Resize)
            dock();
        // False lets the parent still handle its own resize.
        return false;
    }

private:
    void dock()
    {
        const QWidget* parent = m_docked->parentWidget();
        if (m_align == QLatin1String("client")) {
            m_docked->setGeometry(parent->contentsRect());
        } else if (m_align == QLatin1String("top")) {
            m_docked->setGeometry(0, 0, parent->width(), m_docked->height());
        } else if (m_align == QLatin1String("bottom") && m_anchorTop) {
            // Held at its designed top as well: it stretches with the parent.
            m_docked->setGeometry(0, m_top, parent->width(), std::max(0, parent->height() - m_top));
        } else if (m_align == QLatin1String("bottom")) {
            const int h = m_docked->height();
            // In a parent 300 high, a widget 40 high lands at y = 260.
            m_docked->setGeometry(0, parent->height() - h, parent->width(), h);
        }
    }

    QWidget* m_docked;
    QString m_align;
    bool m_anchorTop;
    // The y read before the first dock() call moves the widget.
    int m_top;
};

} // namespace

void applyDocking(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const QVariant align = w->property("align");
        if (align.isValid() && w->parentWidget())
            new DockFilter(w, align.toString(), w->property("anchorTop").toBool());
    }
}

} // namespace tonvara
