#pragma once
// The application object: settings store, recent-file list, document
// template, command line, the standard File commands, and the message boxes
// of the framework's message hook shown as Qt dialogs captioned with the
// application name.

#include "framework/message.h"
#include "gui/cmdtarget.h"
#include "gui/resource.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPrinter;
class QSettings;

namespace gui {

class CDocument;
class CMDIFrameWnd;
class CMultiDocTemplate;

// What the command line asks the program to do at start-up.
class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing };

    virtual ~CCommandLineInfo() = default;
    // One argument: `flag` when it is a switch (its text then lacks the
    // leading '/' or '-'), `last` for the final argument.
    virtual void ParseParam(const QString& param, bool flag, bool last);

    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName;
    QString m_strDriverName;
    QString m_strPortName;

private:
    int pendingPrintToArgs_ = 0;
};

// Whether `arg` is one of the switches the command line knows ("/p", "-dde",
// ...); anything else, such as an absolute path, is a parameter.
bool IsCommandLineSwitch(const QString& arg);

// The most recently used files, newest first, kept in the settings store
// under "Recent File List" as File1 to FileN.
class CRecentFileList {
public:
    explicit CRecentFileList(int size) : size_(size) {}

    void Add(const QString& path);
    void Remove(int index);
    int GetSize() const { return size_; }
    int GetCount() const { return static_cast<int>(paths_.size()); }
    const QString& operator[](int index) const { return paths_.at(static_cast<std::size_t>(index)); }
    // The menu text of an entry: "&1 name" with '&' escaped.
    QString GetMenuText(int index) const;

    void ReadList(QSettings& settings);
    void WriteList(QSettings& settings) const;

private:
    int size_;
    std::vector<QString> paths_;
};

class CWinApp : public CCmdTarget {
public:
    // Becomes the current application; there is one at a time.
    explicit CWinApp(const ResourceTable& resources);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Arguments without the program name (Qt's own already removed).
    void SetCommandLine(QStringList arguments) { arguments_ = std::move(arguments); }
    const QStringList& GetCommandLine() const { return arguments_; }

    // Start-up and shut-down of the program; false ends the program.
    virtual bool InitInstance() { return true; }
    virtual int ExitInstance();

    const ResourceTable& resources() const { return resources_; }
    QString LoadString(int id) const { return resources_.LoadString(id); }

    // Settings store: QSettings under (registry key, application name).
    void SetRegistryKey(const QString& company);
    std::unique_ptr<QSettings> OpenSettings() const;
    void LoadStdProfileSettings(int recentFileCount);
    void SaveStdProfileSettings();
    CRecentFileList* GetRecentFileList() { return recentFiles_.get(); }
    void AddToRecentFileList(const QString& path);

    // Takes ownership.
    void AddDocTemplate(CMultiDocTemplate* docTemplate);
    CMultiDocTemplate* GetDocTemplate() const { return templates_.empty() ? nullptr : templates_.front().get(); }
    CDocument* OpenDocumentFile(const QString& path);
    // Closes every document, destroying their frames and views.
    void CloseAllDocuments();

    void ParseCommandLine(CCommandLineInfo& info) const;
    bool ProcessShellCommand(CCommandLineInfo& info);

    // The standard commands.
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    void OnOpenRecentFile(int id);

    // The printer that print setup configures and print jobs use.
    QPrinter& GetPrinter();

    // The main window, owned by the application.
    CMDIFrameWnd* m_pMainWnd = nullptr;
    QString m_pszAppName;
    QString m_pszRegistryKey;

    // Asks for a file to open; empty when cancelled. Replaceable (tests).
    std::function<QString()> promptFileName;

protected:
    void EnableStandardFileCommands();

private:
    const ResourceTable& resources_;
    QStringList arguments_;
    std::unique_ptr<CRecentFileList> recentFiles_;
    std::vector<std::unique_ptr<CMultiDocTemplate>> templates_;
    std::unique_ptr<QPrinter> printer_;
    fw::MessageHook previousHook_;
    fw::TraceHook previousTraceHook_;
    CWinApp* previousApp_ = nullptr;
};

// The current application, or null.
CWinApp* AfxGetApp();

}  // namespace gui
