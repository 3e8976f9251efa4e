// CCanvasUI — a control that its window paints itself ("Canvas" in layouts): the window hands it a paint
// handler, which draws the whole control with QPainter (clipped to it) whenever it is repainted. With the
// window's "fullscreen" layout attribute it is the root of a full-screen window that paints everything itself
// (the screen-capture tool: the frozen screen, the dimmed surroundings, the selection and its handles); the
// mouse and keys reach that window as its ordinary window messages, and the window chooses its cursor with
// CPaintManagerUI::SetWindowCursor.
//
// Threads: GUI thread only.
#pragma once

#include <functional>

#include "toolkit/CContainerUI.h"

class CCanvasUI : public CContainerUI {
public:
    // Draws the control: the painter is clipped to rc (the control's place) and the dirty part.
    using PaintHandler = std::function<void(QPainter& painter, const QRect& rc, const QRect& dirty)>;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetPaintHandler(PaintHandler handler) { m_paint = std::move(handler); Invalidate(); }
    void DoPaint(QPainter& painter, const QRect& dirty) override;

private:
    PaintHandler m_paint;
};
