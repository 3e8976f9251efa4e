// CFriendTreeBaseNodeUI — what every node kind of the contact tree shares: the class name of its layout
// element ("FriendTreeNode", "GroupTreeNode", ...), answered by GetClass and, compared with case, by
// GetInterface; the lookup and filling of the labels its layout holds (a missing label is skipped); and the
// tree's name index, which the node leaves when it goes. The tree node's own handling does the rest:
// selection, folding, "treeitemdbclick", dragging, and "menu" when the layout sets menu="true".
//
// A node may be made with its layout's content deferred (DeferContent: the tree does so for friends and
// groups): until the node is first laid out in view, or one of its labels is asked for, it holds only the
// texts, images and visibility given to its labels, and answers LabelText from them. A node kind may instead
// keep what its labels are drawn from (a friend keeps its record) and make those texts when they are shown or
// read (DrawnLabelText, ApplyDrawn); a text given later to the same label goes over the drawn one.
//
// Ownership: the tree owns the node and its row layout; the node shares its records (std::shared_ptr).
// Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/CDialogBuilder.h"
#include "toolkit/CTreeNodeUI.h"

class CFriendTreeUI;

// A row layout whose content nodes build when first shown: the whole layout, and its root element's
// content alone (contentXml, "<Window>" holding the root's elements, parsed at its first use), with the
// names of the labels it holds.
struct CFriendTreeRowLayout {
    CDialogBuilder builder;
    CDialogBuilder content;
    QString contentXml;
    IDialogBuilderCallback* callback = nullptr;   // makes the node kinds of the layout's elements
    std::vector<QString> labels;                  // each name once; nodes keep copies of these (shared text)
};

class CFriendTreeBaseNodeUI : public CTreeNodeUI {
public:
    CFriendTreeBaseNodeUI();
    ~CFriendTreeBaseNodeUI() override;

    // The class name of the kind's layout element (a literal).
    virtual const char16_t* XmlName() const = 0;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    // The contact tree that shows the node, or null.
    CFriendTreeUI* GetFriendTree() const;
    // The label of that name inside the node, or null (a deferred content is built first).
    CControlUI* Label(const QString& name);
    // Each false (and nothing changes) when the node has no such label.
    bool SetLabelText(const QString& name, const QString& text);
    bool SetLabelImage(const QString& name, const QString& image);
    bool ShowLabel(const QString& name, bool show);
    QString LabelText(const QString& name);
    // The label's text into text; false when the node has no such label. A deferred content stays deferred.
    bool ReadLabelText(const QString& name, QString& text);
    // The label's text as the program's GBK bytes (what the sorts compare), likewise.
    bool ReadLabelGbk(const QString& name, std::string& gbk);

    // The node's layout content is built from layout when the node is first shown (a node made from the
    // layout's root element alone, with nothing inside yet). The layout is the tree's: it outlives the node's
    // time in the tree, the only time a node is shown or has its labels asked for.
    void DeferContent(CFriendTreeRowLayout* layout);
    bool IsContentDeferred() const { return m_pLayout != nullptr; }

    // The tree whose name index lists the node (set by the tree).
    void SetIndexTree(CFriendTreeUI* tree) { m_pIndexTree = tree; }

protected:
    // One thing given to a label while the content is deferred (the last of each kind per label counts).
    enum class Given : unsigned char { kText, kImage, kShown };

    void OnStripMade() override;
    // A node kind that draws its labels from what it keeps while its content is deferred: the text such a
    // label shows (false: nothing drawn for it), and the drawing done once the content is built (before the
    // texts given since are put over it).
    virtual bool DrawnLabelText(const QString& name, QString& text) const
    {
        (void)name;
        (void)text;
        return false;
    }
    virtual void ApplyDrawn() {}
    // The GBK bytes of a drawn label's text when the node has them without converting; false otherwise.
    virtual bool DrawnLabelGbk(const QString& name, std::string& gbk) const
    {
        (void)name;
        (void)gbk;
        return false;
    }
    // Forgets what was given to a label of the deferred content (a drawing replaces it).
    void DropGiven(const QString& name, Given kind);
    // Leaves the tree's name index (a node kind whose name is not its own text leaves while it still has it).
    void LeaveIndex();

private:
    struct PendingLabel {
        QString name;
        QString value;   // text or image; "1"/"0" for shown
        Given kind = Given::kText;
    };
    // Keeps what is given to a label of the layout; false when the layout has no such label.
    bool Give(const QString& name, Given kind, const QString& value);

    CFriendTreeUI* m_pIndexTree = nullptr;
    CFriendTreeRowLayout* m_pLayout = nullptr;   // while the content is deferred
    std::unique_ptr<std::vector<PendingLabel>> m_pending;   // null while nothing is given
};
