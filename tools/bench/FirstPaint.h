// The moment a start-up benchmark's child stops its clock: a window of it has been painted once. The log-in
// window's child and its anchors wait the same way, so none is timed to a window that is only mapped.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QWidget>

namespace bench {

// Made right after the application, before any window: sees the first paint event of any widget.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QApplication& app) { app.installEventFilter(this); }

    // Runs the event loop until a paint event has come, then once more so the painted picture goes out.
    void Wait()
    {
        while (!m_painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()) m_painted = true;
        return false;
    }

private:
    bool m_painted = false;
};

}  // namespace bench
