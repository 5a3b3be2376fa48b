/*
 * Turns Qt focus events into enter and exit callbacks. OnEnterExit puts a filter on the widget,
 * which sorts the events by type and focus reason and passes on those that count. One counter,
 * shared by the filters of all widgets, mutes them while a callback runs.
 */
#include "platform/ui/fieldevents.h"

#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QWidget>

namespace ui {

namespace {

int g_inHandler = 0;

class EnterExitFilter : public QObject {
public:
    EnterExitFilter(QWidget *w, std::function<void()> enter, std::function<void()> exit)
        : QObject(w), enter_(std::move(enter)), exit_(std::move(exit))
    {}

    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut)
            return false;
        const Qt::FocusReason why = static_cast<QFocusEvent *>(e)->reason();
        if (why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason)
            return false;
        if (g_inHandler > 0)
            return false;
        // The program moving the focus (after a message, to the next field
        // to fill) is no exit of the user's.
        if (e->type() == QEvent::FocusOut && why == Qt::OtherFocusReason)
            return false;
        const auto &fn = e->type() == QEvent::FocusIn ? enter_ : exit_;
        if (fn) {
            // A callback that threw would skip the decrement and mute the filters for good.
            ++g_inHandler;
            fn();
            --g_inHandler;
        }
        return false;
    }

private:
    std::function<void()> enter_, exit_;
};

} // namespace

void OnEnterExit(QWidget *widget, std::function<void()> enter, std::function<void()> exit)
{
    // The widget is the filter's parent and deletes it; a second call adds a second filter.
    widget->installEventFilter(new EnterExitFilter(widget, std::move(enter), std::move(exit)));
}

bool InExitHandler() { return g_inHandler > 0; }

} // namespace ui
