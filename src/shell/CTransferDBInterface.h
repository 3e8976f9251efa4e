// CTransferDBInterface — the progress window of the conversion of old chat logs into the history database
// ("文件转换"; layout 404 "Quendal Finance - Velinta - 数据同步程序", one row of layout 405): the own
// account, a bar from 0 to 100 and the percentage. The main window opens it on its timer 1060 into its slot
// (and the registry's, kind CTransferDBInterface), topmost and centred; the conversion's progress and end
// reach it through the main window on the GUI thread, only while the slot holds it. "MinButton" minimises;
// "CloseButton" empties the slot and closes the window, after which the conversion goes on unseen.
//
// Ownership: the window base deletes it after its final message. Threads: GUI thread only.
#pragma once

#include "shell/IVLTTransferDBWindow.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/WindowImplBase.h"

class CListUI;
class CVLTDataManager;
class CVLTWindowRegistry;

class CTransferDBInterface : public WindowImplBase, public IVLTTransferDBWindow {
public:
    // Makes, registers, centres and shows the window (topmost); null when it could not be made.
    static CTransferDBInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry);

    CTransferDBInterface(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~CTransferDBInterface() override;

    QString GetWindowClassName() const override { return "CTransferDBInterface"; }
    QString GetSkinFile() const override { return "404"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    void SetTransferProgress(int percent) override;
    void CloseTransferWindow(int result) override;

    CListUI* GetList() const { return m_pList; }

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CListUI* m_pList = nullptr;
    CDialogBuilder m_rowBuilder;
    bool m_bRowParsed = false;
};
