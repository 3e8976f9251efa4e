// CTextUI — a label whose text wraps over several lines and whose links are live by default.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CLabelUI.h"

class CTextUI : public CLabelUI {
public:
    CTextUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
};
