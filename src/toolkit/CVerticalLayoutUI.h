// CVerticalLayoutUI — a container that stacks its items from top to bottom. Items with a fixed height keep
// it; the others share what is left (within their minimum and maximum). Items are as wide as the layout
// unless they have a fixed width (then they sit at the left). Scrolls when "vscrollbar" is on.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CContainerUI.h"

class CVerticalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetPos(const QRect& rc) override;
    QSize EstimateSize(const QSize& available) override;
};
