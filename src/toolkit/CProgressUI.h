// CProgressUI — a horizontal progress bar: a value between a minimum and a maximum (0 and 100 unless
// set), drawn with "foreimage" (its source stretched to the value) or "forecolor".
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CLabelUI.h"

class CProgressUI : public CLabelUI {
public:
    CProgressUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    int GetValue() const { return m_nValue; }
    void SetValue(int value);
    void SetMinValue(int value) { m_nMin = value; Invalidate(); }
    void SetMaxValue(int value) { m_nMax = value; Invalidate(); }
    void SetAttribute(const QString& name, const QString& value) override;
    void PaintStatusImage(QPainter& painter) override;

private:
    int m_nMin = 0, m_nMax = 100, m_nValue = 0;
    QString m_sForeImage;
    uint32_t m_dwForeColor = 0xFF3A90FF;
};
