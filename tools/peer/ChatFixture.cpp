/*
 * Reads the test server's starting world from a line-based text and looks up accounts and flocks
 * in it. Load hands a whole file to Parse, which splits each line with Tokenize, takes the
 * key=value options out with SplitOptions, and then chooses the record by the first field and the
 * number of fields left. Records are appended in the order of the lines. The first line that
 * cannot be read ends the parse with its number in the error text.
 */
#include "peer/ChatFixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace peer {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a line into fields: whitespace separates, "..." quotes (with \xHH, \" and \\ escapes), # comments.
bool Tokenize(const std::string& line, std::vector<std::string>& out)
{
    // Quotes switch quoting on and off inside a field rather than delimiting it, so nick="A B"
    // becomes the one field nick=A B, and "" alone gives an empty field. A # starts a comment only
    // where a field would begin; within a field it is an ordinary character.
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size() || line[i] == '#')
            break;
        std::string field;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t' || c == '\r'))
                break;
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (quoted && c == '\\' && i + 1 < line.size()) {
                const char e = line[i + 1];
                // \x41 gives 4 * 16 + 1 = 65, the letter A. Without two hex digits after it, the x
                // is taken literally like other escaped characters.
                if (e == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 && HexDigit(line[i + 3]) >= 0) {
                    field.push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3])));
                    i += 4;
                    continue;
                }
                field.push_back(e);
                i += 2;
                continue;
            }
            field.push_back(c);
            ++i;
        }
        if (quoted)
            return false;
        out.push_back(field);
    }
    return true;
}

bool ToInt(const std::string& s, long& v)
{
    if (s.empty())
        return false;
    // The whole string must be a decimal number: "12a" is refused, but v has been set to 12 by
    // then, so callers must not use v after a false return.
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return end && *end == '\0';
}

// Splits "key=value" options off the positional fields.
void SplitOptions(std::vector<std::string>& fields, std::map<std::string, std::string>& options)
{
    // Only a key of lowercase letters makes an option; "=x" and "Key=x" stay positional. The split
    // is at the first '=', so nick=a=b has the value a=b, and a repeated key keeps its last value.
    // The quotes are already gone here, so a quoted field of this form becomes an option too.
    std::vector<std::string> positional;
    for (auto& f : fields) {
        const auto eq = f.find('=');
        if (eq != std::string::npos && eq > 0 &&
            f.substr(0, eq).find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
            options[f.substr(0, eq)] = f.substr(eq + 1);
        else
            positional.push_back(f);
    }
    fields.swap(positional);
}

}  // namespace

const FixtureAccount* AccountIndex::Find(const std::vector<FixtureAccount>& accounts, const std::string& id) const
{
    // The index is rebuilt when the vector's address or size differs from the last call. The lock
    // covers the index, not the vector, which must not change during the call. The returned
    // pointer lies in the vector and is invalid once that reallocates.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_data != accounts.data() || m_size != accounts.size()) {
        m_positions.clear();
        for (size_t i = 0; i < accounts.size(); ++i) m_positions.emplace(accounts[i].id, i);   // the first of an id
        m_data = accounts.data();
        m_size = accounts.size();
    }
    const auto it = m_positions.find(id);
    if (it != m_positions.end() && accounts[it->second].id == id) return &accounts[it->second];
    // An id changed in place since the index was built: the list itself answers.
    for (const auto& a : accounts)
        if (a.id == id)
            return &a;
    return nullptr;
}

const FixtureAccount* ChatFixture::FindAccountIgnoringCase(const std::string& id) const
{
    // An exact match wins, so accounts that differ only in case can still be told apart. Otherwise
    // the first match in list order is returned, with only A to Z folded.
    if (const FixtureAccount* exact = FindAccount(id))
        return exact;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    for (const auto& a : accounts)
        if (lower(a.id) == lower(id))
            return &a;
    return nullptr;
}

const FixtureFlock* ChatFixture::FindFlock(const std::string& id) const
{
    for (const auto& f : flocks)
        if (f.id == id)
            return &f;
    return nullptr;
}

// out is not cleared: records are added to what it holds, and after a failure those of the earlier
// lines remain.
bool ChatFixture::Parse(const std::string& text, ChatFixture& out, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<std::string> f;
        if (!Tokenize(line, f)) {
            error = "line " + std::to_string(lineNo) + ": unterminated quote";
            return false;
        }
        if (f.empty())
            continue;
        std::map<std::string, std::string> opt;
        SplitOptions(f, opt);
        const std::string kind = f[0];
        long n1 = 0, n2 = 0;
        auto optInt = [&](const char* key, long def) {
            long v = def;
            auto it = opt.find(key);
            // ToInt may have overwritten v before failing, so the default is put back; an
            // unreadable option value is not an error.
            if (it != opt.end() && !ToInt(it->second, v))
                v = def;
            return v;
        };
        bool ok = true;
        // The size test comes before f[1] is read, and a number outside 1 to 16 falls through to
        // the last else as an unreadable line.
        if (kind == "listeners" && f.size() == 2 && ToInt(f[1], n1) && n1 >= 1 && n1 <= 16) {
            out.listeners = static_cast<int>(n1);
        } else if (kind == "pagesize" && f.size() == 2 && ToInt(f[1], n1) && n1 >= 0) {
            out.pageSize = static_cast<int>(n1);
        } else if (kind == "account" && f.size() == 3) {
            FixtureAccount a;
            a.id = f[1];
            a.password = f[2];
            // A missing nick falls back to the account id, while an explicit empty one (nick=)
            // stays empty.
            a.nick = opt.count("nick") ? opt["nick"] : f[1];
            a.type = static_cast<uint8_t>(optInt("type", 0));
            a.presence = static_cast<uint8_t>(optInt("presence", 1));
            a.sign = opt.count("sign") ? opt["sign"] : "";
            a.version = opt.count("version") ? opt["version"] : "";
            out.accounts.push_back(a);
        } else if ((kind == "group" || kind == "sysgroup") && f.size() == 4 && ToInt(f[2], n1)) {
            FixtureGroup g;
            g.owner = f[1];
            g.number = static_cast<int32_t>(n1);
            g.name = f[3];
            g.expanded = static_cast<uint8_t>(optInt("expanded", 0));
            (kind == "group" ? out.groups : out.sysGroups).push_back(g);
        } else if (kind == "friend" && f.size() == 4 && ToInt(f[3], n1)) {
            out.friends.push_back({f[1], f[2], static_cast<int32_t>(n1)});
        } else if (kind == "flock" && f.size() == 3) {
            out.flocks.push_back({f[1], f[2], static_cast<uint8_t>(optInt("auth", 0))});
        } else if (kind == "member" && f.size() == 4 && ToInt(f[3], n1)) {
            out.members.push_back({f[1], f[2], static_cast<uint8_t>(n1)});
        } else if (kind == "gateway" && f.size() == 3 && ToInt(f[2], n1)) {
            out.gateways.push_back({0, f[1], static_cast<int32_t>(n1)});
        } else if (kind == "fileserver" && f.size() == 4 && ToInt(f[1], n1) && ToInt(f[3], n2)) {
            out.fileServers.push_back({static_cast<int32_t>(n1), f[2], static_cast<int32_t>(n2)});
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNo) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    return true;
}

bool ChatFixture::Load(const std::string& path, ChatFixture& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str(), out, error);
}

}  // namespace peer
