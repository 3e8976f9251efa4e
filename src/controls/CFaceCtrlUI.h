// CFaceCtrlUI — the emoticon grid of the picker ("FaceCtrl" in layouts): one page of emoticons in cells
// (7 × 15 of 28 × 28 by default) with grid lines, a frame around the cell under the pointer, an enlarged
// preview box in the corner away from the pointer showing the hovered emoticon animated with its own frame
// delays (control timer 1000), the emoticon's tip as a tooltip, and "click" (wParam 0, lParam the cell
// index on the page) when an emoticon is clicked. The picker then asks GetSelFace.
//
// Every face of the page keeps its slot (empty when its picture cannot be loaded), so a cell's index is
// always the face's index on the page. Grid, hover and preview colours are GDI colour values (COLORREF).
//
// Ownership: owns the page's pictures; the face list is the data manager's. Threads: GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "controls/CQDGifImage.h"
#include "toolkit/CControlUI.h"

class CVLTFaceList;
class CVLTFaceInfo;

class CFaceCtrlUI : public CControlUI {
public:
    static constexpr int kAnimationTimer = 1000;

    CFaceCtrlUI();
    ~CFaceCtrlUI() override;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(QPainter& painter) override;
    void PaintBkImage(QPainter& painter) override;
    void PaintStatusImage(QPainter& painter) override;

    void SetLineColor(uint32_t colorRef) { m_clrLine = colorRef; Invalidate(); }
    void SetHotColor(uint32_t colorRef) { m_clrHot = colorRef; Invalidate(); }
    void SetSelectColor(uint32_t colorRef) { m_clrSelect = colorRef; Invalidate(); }
    void SetRowCol(int rows, int cols);
    void SetItemSize(int width, int height);
    void SetZoomSize(int width, int height);
    void SetFaceList(CVLTFaceList* list) { m_pFaceList = list; }
    void SetPage(int page);
    int GetPage() const { return m_nCurPage; }
    int GetPageCount() const { return m_nPageCount; }
    CVLTFaceInfo* GetSelFace() const;
    void LoadPageItems(int page);
    void FreeItems();

    std::size_t GetItemCount() const { return m_pictures.size(); }   // picture slots of the page
    int GetHoverIndex() const { return m_nHoverIndex; }
    int GetAnimationFrame() const { return m_nFrame; }
    QRect GetPreviewRect() const { return m_rcPreview; }
    QRect GetCellRect(int index) const;
    int HitTest(const QPoint& pt) const;

private:
    void CenterPicture(QPainter& painter, CQDGifImage& picture, const QRect& rc, int frame);
    void HideToolTip();

    uint32_t m_clrLine = 0xF6E6DF;      // RGB(223, 230, 246)
    uint32_t m_clrHot = 0xFF0000;       // RGB(0, 0, 255)
    uint32_t m_clrSelect = 0xFF8A00;    // RGB(0, 138, 255)
    int m_nRows = 7, m_nCols = 15;
    int m_nItemWidth = 28, m_nItemHeight = 28;
    int m_nZoomWidth = 84, m_nZoomHeight = 84;
    int m_nCurPage = 0;
    int m_nPageCount = 0;
    int m_nHoverIndex = -1;
    int m_nFrame = 0;
    QRect m_rcPreview;
    CVLTFaceList* m_pFaceList = nullptr;
    std::vector<std::unique_ptr<CQDGifImage>> m_pictures;   // one slot per face of the page
    bool m_bToolTipHidden = true;
};
