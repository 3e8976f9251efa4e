/*
 * Turns a run's description into character and paragraph formats and applies them to text put in
 * place of the selection. InsertRun inserts first and then selects the new text, because formats
 * are read from and written to the selection.
 */
#include "toolkit/IRichEditText.h"

RichCharFormat RichTextRun::Over(RichCharFormat cf) const
{
    if (!face.empty()) {
        cf.face = face;
        cf.mask |= RichCharFormat::kMaskFace;
    }
    if (heightTwips > 0) {
        cf.heightTwips = heightTwips;
        cf.mask |= RichCharFormat::kMaskSize;
    }
    cf.mask |= RichCharFormat::kMaskColor | RichCharFormat::kMaskUnderlineType | RichCharFormat::kMaskLink |
               RichCharFormat::kMaskUnderline | RichCharFormat::kMaskItalic | RichCharFormat::kMaskBold;
    cf.color = color == 0 ? 1 : color;
    cf.effects &= ~RichCharFormat::kAutoColor;
    auto setFlag = [&cf](uint32_t flag, bool on) { cf.effects = on ? (cf.effects | flag) : (cf.effects & ~flag); };
    setFlag(RichCharFormat::kBold, bold);
    setFlag(RichCharFormat::kItalic, italic);
    setFlag(RichCharFormat::kUnderline, underline);
    // A link is underlined even when underline is false; the other branch keeps the underline
    // chosen above.
    if (link)
        cf.effects |= RichCharFormat::kLink | RichCharFormat::kUnderline;
    else
        cf.effects &= ~RichCharFormat::kLink;
    return cf;
}

RichParaFormat RichTextRun::Spacing(RichParaFormat para)
{
    // Assigned, not merged, so the start indent read from the selection is not applied again with
    // the spacing.
    para.mask = RichParaFormat::kMaskLineSpacing | RichParaFormat::kMaskSpaceAfter;
    para.lineSpacingRule = 5;
    para.lineSpacing = 22;
    return para;
}

void IRichEditText::InsertRun(std::string_view gbk, const RichTextRun& run)
{
    RichEditBatch batch(this);
    long start = 0, end = 0;
    GetSel(start, end);
    ReplaceSel(gbk, run.undoable);
    long after = 0, caret = 0;
    GetSel(after, caret);                 // the run's end is where the caret is now
    SetSel(start, caret);
    RichParaFormat indent;
    indent.mask = RichParaFormat::kMaskStartIndent;
    indent.startIndentTwips = run.startIndentTwips;
    SetSelParaFormat(indent);
    SetSelParaFormat(RichTextRun::Spacing(GetSelParaFormat()));
    SetSelCharFormat(run.Over(GetSelCharFormat()));
    // Left selected, the run would be replaced by the next InsertRun.
    SetSel(caret, caret);
}
