// The settings window's profile pages: the personal page (texts, sex, area, age, birthday, the auto-reply
// text and, for own user type 1, the chat bulletin) and the more-info page (research fields, experience,
// trading methods), loaded from the own profile and filled back into the record sent to the server.
#include "shell/MainSetupInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTWebPages.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"

namespace {

// The position in this table is the index into interests and into ProfileShown::fields, so
// reordering the names would change which stored flag each box shows and sends. Its 23 names must
// fit the array in ProfileShown, which ShownProfile fills by this index.
constexpr const char* kFields[] = {
    "FieldMacroEconomyOpt", "FieldNonferrousMetalOpt", "FieldAgricultureProductsOpt", "FieldSoftGoodsOpt",
    "FieldPetrochemicalIndustryOpt", "FieldSteelOpt", "FieldCoalOpt", "FieldGoldOpt", "FieldExchangeRateOpt",
    "FieldRealEstateOpt", "FieldAutomobileOpt", "FieldDomesticApplianceOpt", "FieldMakeWineOpt", "FieldDrinksOpt",
    "FieldLogisticsOpt", "FieldPowerOpt", "FieldCommunicationOpt", "FieldElectromechanicalEquipmentOpt",
    "FieldBiopharmaceuticalOpt", "FieldFinanceOpt", "FieldPublicServiceOpt", "FieldEmergIndustriesOpt", "FieldOtherOpt"};
// Entry i stands for the stored letter 'A' + i, so the third name goes with 'C'.
constexpr const char* kExperience[] = {"ExperWithinOneYearOpt", "Exper1to2YearOpt", "Exper3to5YearOpt", "Exper6to10YearOpt",
                                       "ExperMorethanTenYearOpt"};
// Entry i stands for bit i of tradingStyles, so "TradArbitrageOpt" at index 3 is the value 8.
constexpr const char* kTrading[] = {"TradBasicAnalysisOpt", "TradTrendAnalysisOpt", "TradProgrammingOpt",
                                    "TradArbitrageOpt", "TradHedgingOpt", "TradOtherOpt"};

// The profile's text edits, in the order of ProfileShown::texts.
constexpr const char* kTexts[] = {"CNameEdit", "SignEdit", "PhoneNumberEdit", "MobilPhoneNumberEdit", "SeatNoEdit", "MailEdit"};

// The stored text of kTexts[i].
std::string StoredText(const USER_DETAIL_INFO& info, std::size_t i)
{
    switch (i) {
    case 0: return vlt::FieldText(info.user.nickName);
    case 1: return vlt::FieldText(info.user.signature);
    case 2: return vlt::FieldText(info.phone);
    case 3: return vlt::FieldText(info.mobile);
    case 4: return vlt::FieldText(info.seatNo);
    default: return vlt::FieldText(info.email);
    }
}

// Puts the text of kTexts[i] into its field, cut to the field's width.
void CopyText(USER_DETAIL_INFO& info, std::size_t i, const std::string& gbk)
{
    // The cases must pair index and field exactly as StoredText does, or an unchanged text would
    // be written into another field.
    switch (i) {
    case 0: vlt::CopyFieldGbk(info.user.nickName, gbk); break;
    case 1: vlt::CopyFieldGbk(info.user.signature, gbk); break;
    case 2: vlt::CopyFieldGbk(info.phone, gbk); break;
    case 3: vlt::CopyFieldGbk(info.mobile, gbk); break;
    case 4: vlt::CopyFieldGbk(info.seatNo, gbk); break;
    default: vlt::CopyFieldGbk(info.email, gbk); break;
    }
}

// The item of a sex text: its decimal value; -1 (none) for a text that is not a number.
int SexItem(const std::string& sex)
{
    // The empty test is needed because all_of holds for an empty range, and atoi would then turn
    // an unset sex into item 0. A sign or a space also gives -1.
    if (sex.empty() || !std::all_of(sex.begin(), sex.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    return std::atoi(sex.c_str());
}

// The birthday text "%d-%d"; 0 and 0 when it does not read so.
void ReadBirthday(const std::string& text, int& month, int& day)
{
    // sscanf may already have stored the month when the day fails to read, as with "5-", so both
    // are reset together. Numbers out of range still pass here, and LoadUserDetailPage limits
    // them.
    if (std::sscanf(text.c_str(), "%d-%d", &month, &day) != 2) month = day = 0;
}

template <std::size_t N>
bool IsOneOf(const QString& name, const char* const (&names)[N])
{
    for (const char* n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

}  // namespace

const QStringList& MainSetupInterface::Areas()
{
    // An area's place in this text is its combo index, so the order must match the items of
    // "UserAreaCombo". The space that ends the first literal keeps the last area of that line
    // apart from the first of the next.
    static const QStringList areas = QString::fromUtf8(
        "北京 广东 上海 天津 重庆 辽宁 江苏 湖北 四川 陕西 河北 山西 河南 吉林 黑龙江 内蒙古 山东 安徽 浙江 福建 湖南 "
        "广西 江西 贵州 云南 西藏 海南 甘肃 宁夏 青海 新疆 香港 澳门 台湾 海外 其他").split(' ');
    return areas;
}

int MainSetupInterface::MonthDays(int month)
{
    // The birthday text holds no year, so February offers 29 days. The range test comes before the
    // table is indexed.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 ? kDays[month - 1] : 0;
}

void MainSetupInterface::InitAreaMap()
{
    m_AreaMap.clear();
    const QStringList& areas = Areas();
    // The keys are GBK bytes because LoadUserDetailPage looks up the raw text of the stored field.
    // The map must be filled before that page loads, or no stored area would be found.
    for (int i = 0; i < areas.size(); ++i) m_AreaMap[shell::ToGbk(areas[i])] = i;
}

void MainSetupInterface::LoadUserDetailPage(const USER_DETAIL_INFO& info)
{
    SetText("UserNameLabel", shell::FromGbk(vlt::FieldText(info.user.account)));
    for (std::size_t i = 0; i < std::size(kTexts); ++i) SetText(kTexts[i], shell::FromGbk(StoredText(info, i)));
    SetText("AutoReplyEdit", shell::FromGbk(vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg)));

    // A value the lists do not hold (an empty sex, an age of 0, an empty or unknown area) shows no item: the
    // layout's first items would read as values the user chose.
    SelectCombo("UserSexCombo", SexItem(vlt::FieldText(info.sex)));
    const int32_t age = info.ageBand;
    // Only the tens from 50 to 90 have an item: 70 selects item 2, while 55 selects none.
    // FillUserDetailInfo does the reverse with index * 10 + 50.
    SelectCombo("AgeCombo", age >= 50 && age <= 90 && age % 10 == 0 ? (age - 50) / 10 : -1);
    const auto area = m_AreaMap.find(vlt::FieldText(info.area));
    SelectCombo("UserAreaCombo", area == m_AreaMap.end() ? -1 : area->second);
    int month = 0;
    int day = 0;
    ReadBirthday(vlt::FieldText(info.birthday), month, day);
    // Month and day are limited separately, with 0 for a value out of range: "13-5" becomes month
    // 0 and day 5. Item 0 of each combo stands for no value, so the numbers serve directly as item
    // indexes.
    if (month < 0 || month > 12) month = 0;
    if (day < 0 || day > 31) day = 0;
    SelectCombo("BirthMonthCombo", month);
    // This may itself select a day when none is selected, so the stored day is selected after it
    // and has the last word.
    UpdateBirthdayDays(month);
    SelectCombo("BirthdayCombo", day);

    for (std::size_t i = 0; i < std::size(kFields); ++i) Tick(kFields[i], info.interests[i] == '1');
    for (std::size_t i = 0; i < std::size(kExperience); ++i) Tick(kExperience[i], info.experience == 'A' + i);
    for (std::size_t i = 0; i < std::size(kTrading); ++i) Tick(kTrading[i], (info.tradingStyles & (1u << i)) != 0);
    // The snapshot is read back from the controls, not from the record, so a stored value that no
    // control can show does not look like a user's change. It must come after the last control is
    // loaded, since FillUserDetailInfo takes every difference from it as an edit.
    m_loadedProfile = ShownProfile();
}

MainSetupInterface::ProfileShown MainSetupInterface::ShownProfile() const
{
    ProfileShown shown;
    for (std::size_t i = 0; i < std::size(kTexts); ++i) shown.texts[i] = Text(kTexts[i]);
    shown.sex = ComboSel("UserSexCombo");
    shown.age = ComboSel("AgeCombo");
    shown.area = ComboSel("UserAreaCombo");
    shown.month = ComboSel("BirthMonthCombo");
    shown.day = ComboSel("BirthdayCombo");
    for (std::size_t i = 0; i < std::size(kFields); ++i) shown.fields[i] = Ticked(kFields[i]);
    for (std::size_t i = 0; i < std::size(kExperience); ++i) shown.experience[i] = Ticked(kExperience[i]);
    for (std::size_t i = 0; i < std::size(kTrading); ++i) shown.trading[i] = Ticked(kTrading[i]);
    return shown;
}

void MainSetupInterface::LoadChatBulletin(const USER_CHAT_BULLETIN& bulletin)
{
    if (m_data.GetUserType() == 1) SetText("ChatBulletinEdit", shell::FromGbk(vlt::FieldText(bulletin.bulletin)));
}

void MainSetupInterface::UpdateBirthdayDays(int month)
{
    auto* days = Find<CComboUI>("BirthdayCombo");
    if (!days) return;
    // Item i is day i and item 0 means no day. Month 2 shows items 1 to 29, and month 0 shows only
    // item 0. With month -1 the count is 0 and no item is shown.
    const int count = month == 0 ? 0 : MonthDays(month);
    for (int i = 0; i <= 31 && i < days->GetCount(); ++i) {
        const bool shown = (i == 0 && month == 0) || (i >= 1 && i <= count);
        // A selected day that becomes hidden stays selected.
        days->GetItemAt(i)->SetVisible(shown);
    }
    // Only a missing selection is filled in, with "no day" for month 0 and day 1 otherwise.
    if (days->GetCurSel() < 0) days->SelectItem(month == 0 ? 0 : 1, false, true);
}

void MainSetupInterface::FillUserDetailInfo(USER_DETAIL_INFO& info, const USER_DETAIL_INFO& own) const
{
    const ProfileShown now = ShownProfile();
    const ProfileShown& was = m_loadedProfile;
    vlt::CopyFieldGbk(info.user.account, shell::ToGbk(Text("UserNameLabel")));
    info.user.userType = m_data.GetUserType();
    info.user.state = m_data.GetOnlineState();
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        // An unchanged text goes out as the stored bytes, not as the displayed text converted back
        // to GBK. A text that was edited and then restored counts as unchanged too.
        const std::string text = now.texts[i] == was.texts[i] ? StoredText(own, i) : shell::ToGbk(now.texts[i]);
        CopyText(info, i, text);
    }
    // The edits do not cover this field, and the record arrives zero-filled, so without the copy
    // it would go out empty.
    std::memcpy(info.ipAddress, own.ipAddress, sizeof info.ipAddress);
    if (now.sex == was.sex || now.sex < 0) std::memcpy(info.sex, own.sex, sizeof info.sex);
    else vlt::CopyField(info.sex, std::to_string(now.sex));
    // Item 2 becomes 70. With no item chosen the stored number is kept, even one the list cannot
    // show, such as 55.
    info.ageBand = now.age == was.age || now.age < 0 ? own.ageBand : now.age * 10 + 50;
    if (now.area == was.area || now.area < 0) std::memcpy(info.area, own.area, sizeof info.area);
    else vlt::CopyFieldGbk(info.area, shell::ToGbk(Text("UserAreaCombo")));
    // Both parts share one text, so a change to either rewrites the whole: "3-12" with month 4
    // chosen becomes "4-12". A part with no item is written as 0.
    if (now.month == was.month && now.day == was.day)
        std::memcpy(info.birthday, own.birthday, sizeof info.birthday);
    else
        vlt::CopyField(info.birthday, std::to_string(std::max(0, now.month)) + "-" + std::to_string(std::max(0, now.day)));
    std::memcpy(info.clientVersion, own.clientVersion, sizeof info.clientVersion);
    // The 23 flags are one text: a changed tick sends all of them.
    if (now.fields == was.fields) std::memcpy(info.interests, own.interests, sizeof info.interests);
    else
        for (std::size_t i = 0; i < std::size(kFields); ++i) info.interests[i] = now.fields[i] ? '1' : '0';
    if (now.experience == was.experience) {
        info.experience = own.experience;
    } else {
        // 'A' stands when the ticks changed but none is left. Otherwise the first ticked option in
        // table order decides, so the fourth gives 'D'.
        info.experience = 'A';
        for (std::size_t i = 0; i < std::size(kExperience); ++i) {
            if (!now.experience[i]) continue;
            info.experience = static_cast<uint8_t>('A' + i);
            break;
        }
    }
    if (now.trading == was.trading) {
        info.tradingStyles = own.tradingStyles;
    } else {
        // The mask is rebuilt from zero, so a cleared tick drops its bit. The first and fourth
        // options ticked give 1 + 8 = 9.
        info.tradingStyles = 0;
        for (std::size_t i = 0; i < std::size(kTrading); ++i)
            if (now.trading[i]) info.tradingStyles |= 1u << i;
    }
    // The method is const, yet it changes the shared user options: m_data is a reference, and
    // const does not reach what it refers to. The auto-reply text is not part of the record sent.
    // OnProfileKillFocus compares the edit with this value from then on.
    vlt::CopyFieldGbk(m_data.m_UserOptions.AutoReplyMsg, shell::ToGbk(Text("AutoReplyEdit")));
}

bool MainSetupInterface::RefusesProfileTexts()
{
    // The list below names the entries of kTexts by hand, so a text added to the table must be
    // added there too. This check stops the build until that is done.
    static_assert(std::size(kTexts) == 6);
    auto edit = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    return shell::RefuseEditsWithoutGbk(m_desktop, GetHWND(),
                                        {edit(kTexts[0]), edit(kTexts[1]), edit(kTexts[2]), edit(kTexts[3]), edit(kTexts[4]),
                                         edit(kTexts[5]), edit("AutoReplyEdit"), edit("ChatBulletinEdit")},
                                        "MainSetupInterface::OnBtn_Apply");
}

void MainSetupInterface::FillChatBulletin(USER_CHAT_BULLETIN& bulletin) const
{
    vlt::CopyField(bulletin.account, m_data.GetOwnAccount());
    // For other user types the bulletin text stays as the caller passed it, and only the account
    // is set.
    if (m_data.GetUserType() == 1) vlt::CopyFieldGbk(bulletin.bulletin, shell::ToGbk(Text("ChatBulletinEdit")));
}

bool MainSetupInterface::OnProfileSelectChanged(const QString& name)
{
    // False means that the name belongs to none of the three option groups and nothing was marked.
    if (!IsOneOf(name, kFields) && !IsOneOf(name, kExperience) && !IsOneOf(name, kTrading)) return false;
    MarkProfile();
    return true;
}

bool MainSetupInterface::OnProfileItemSelect(const QString& name, int index)
{
    static const QStringList kCombos = {"UserSexCombo", "UserAreaCombo", "AgeCombo", "BirthMonthCombo", "BirthdayCombo"};
    if (!kCombos.contains(name)) return false;
    MarkProfile();
    // The item index is the month number, since item 0 stands for no month.
    if (name == "BirthMonthCombo") UpdateBirthdayDays(index);
    return true;
}

bool MainSetupInterface::OnProfileKillFocus(const QString& name)
{
    // The comparison is with the profile held now, not with the snapshot taken at loading. Leaving
    // an edit without changing its text therefore marks nothing.
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    std::string stored;
    if (name == "CNameEdit") stored = vlt::FieldText(own.user.nickName);
    else if (name == "SignEdit") stored = vlt::FieldText(own.user.signature);
    else if (name == "PhoneNumberEdit") stored = vlt::FieldText(own.phone);
    else if (name == "MailEdit") stored = vlt::FieldText(own.email);
    else if (name == "AutoReplyEdit") stored = vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg);
    else if (name == "ChatBulletinEdit") {
        // The bulletin has a mark of its own because it is sent apart from the profile. The name
        // counts as handled whether or not the text differs.
        if (shell::ToGbk(Text("ChatBulletinEdit")) != vlt::FieldText(m_data.GetOwnBulletin().bulletin)) MarkBulletin();
        return true;
    } else {
        return false;
    }
    const QByteArray latin = name.toLatin1();
    if (shell::ToGbk(Text(latin.constData())) != stored) MarkProfile();
    return true;
}

void MainSetupInterface::OnBtn_ChangePwd()
{
    // The account server's page, keyed with the account and the password the link logged in with; the
    // address is never logged in the clear (the opener masks the key).
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    const std::string account = m_data.GetOwnAccount();
    // Without a link, or with one of another class, the key is made from an empty password and the
    // page still opens.
    const std::string key = CVLTWebPages::AccountKey(account, link ? link->GetPassword() : std::string());
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(m_data.GetClientConfigPath());
    OpenPage(CVLTWebPages::PasswordPage(hosts, m_data.GetUserType(), account, key));
}
