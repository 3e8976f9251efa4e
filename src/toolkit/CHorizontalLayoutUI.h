// CHorizontalLayoutUI — a container that places its items from left to right. Items with a fixed width
// keep it; the others share what is left. Items are as high as the layout unless they have a fixed height
// (then they are centred vertically).
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CContainerUI.h"

class CHorizontalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetPos(const QRect& rc) override;
    QSize EstimateSize(const QSize& available) override;
};
