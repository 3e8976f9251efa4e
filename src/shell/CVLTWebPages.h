// CVLTWebPages — the web pages the program opens in the desktop's browser: the maker's home page, its online
// service, the password page, the flock space, the forum search and the log-in window's registration and
// forgotten-password pages. The hosts are settings of VLTClient.ini
// (section "web": HomePage, HelpHost, AccountHost, BusinessAccountHost); the paths and queries are the
// service's own. There is no built-in browser choice on this desktop: whatever IEOnly says, the address
// goes to the desktop's default browser as one argument.
//
// The password page and the flock space carry the account's web key (the MD5 of the lower-cased account
// and password, which the account server takes instead of the password): an address is written to the log
// only with its key value replaced by "***", and addresses are held whole however long the host is.
//
// Threads: GUI thread (the browser is started from there); the address builders are pure.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "toolkit/UIDefine.h"

struct Desktop;

class CVLTWebPages {
public:
    struct Hosts {
        std::string homePage;         // a whole address
        std::string helpHost;         // host[:port] of the online service and the forum
        std::string accountHost;      // host[:port] of the password page and the flock space
        std::string businessAccountHost;
    };
    static Hosts DefaultHosts();
    // The hosts of VLTClient.ini at that path; unset keys keep the defaults.
    static Hosts ReadHosts(const std::string& iniPath);

    // The account server's key: the MD5 digest (32 lower-case hex digits) of the lower-cased account and
    // password, each cut at 12 characters.
    static std::string AccountKey(const std::string& account, const std::string& password);

    static std::string HomePage(const Hosts& hosts);
    static std::string OnlineService(const Hosts& hosts, const std::string& webKey);
    // User types 6 and above use the business account server.
    static std::string PasswordPage(const Hosts& hosts, int userType, const std::string& account, const std::string& key);
    static std::string FlockSpace(const Hosts& hosts, const std::string& account, const std::string& key);
    // The log-in window's pages, on the account server (the product's web host) like the pages above.
    static std::string RegisterPage(const Hosts& hosts);
    static std::string ForgetPasswordPage(const Hosts& hosts);
    // The forum search: the query page over HTTP with the keyword (GBK text, its first 127 bytes, URL-encoded),
    // or the index page over HTTPS when the keyword is empty.
    static std::string ForumSearch(const Hosts& hosts, const std::string& webKey, const std::string& gbkKeyword);

    // The address as the log may show it: every "key=" value replaced by "***".
    static std::string MaskKey(const std::string& address);

    enum class What { Page, Folder, File };
    // Opens a page (its address) with the desktop's browser, a folder or file (native path) with the desktop's
    // opener and, when it cannot be opened (at once or when the opener gives up), says in the desktop's box
    // owned by the window which page, folder or file could not be opened. False when it failed at once.
    static bool OpenOrTell(const Desktop& desktop, HWND owner, What what, const std::string& target);
    // The text of that box.
    static QString NotOpenedText(What what, const std::string& target);
};
