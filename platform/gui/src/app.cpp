/*
 * Drives a program from its command line to shutdown: arguments become a shell command, which
 * opens or creates a document through the first document template. The application object also
 * holds the recent-file list and saves it to the settings store. While it lives it is the current
 * application and owns the framework's message and trace hooks; its destructor puts the previous
 * ones back. The registry key must be set before the profile settings are loaded, because each
 * settings object is opened under the key and name of that moment.
 */
#include "gui/app.h"

#include "gui/doc.h"
#include "gui/frame.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>
#include <QThread>

#include <cstdio>

namespace gui {

namespace {

// Returns a reference to the pointer, so the constructor and destructor can assign through it.
CWinApp*& currentApp() {
    static CWinApp* app = nullptr;
    return app;
}

constexpr const char* kRecentFileSection = "Recent File List";

QMessageBox::Icon toQtIcon(fw::Icon icon) {
    switch (icon) {
        case fw::Icon::Information: return QMessageBox::Information;
        case fw::Icon::Warning: return QMessageBox::Warning;
        case fw::Icon::Error: return QMessageBox::Critical;
        case fw::Icon::Question: return QMessageBox::Question;
        case fw::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

CWinApp* AfxGetApp() { return currentApp(); }

// ---- command line

bool IsCommandLineSwitch(const QString& arg) {
    // A lone "-" or "/" is too short to be a switch and counts as a parameter.
    if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-'))) return false;
    static const QStringList known = {QStringLiteral("p"),         QStringLiteral("pt"),
                                      QStringLiteral("dde"),       QStringLiteral("automation"),
                                      QStringLiteral("embedding"), QStringLiteral("register"),
                                      QStringLiteral("regserver"), QStringLiteral("unregister"),
                                      QStringLiteral("unregserver")};
    // Only known names match, so "/home/a.txt" stays a file name although it starts with a slash.
    return known.contains(arg.mid(1), Qt::CaseInsensitive);
}

void CCommandLineInfo::ParseParam(const QString& param, bool flag, bool /*last*/) {
    if (flag) {
        // Lower case here matches the case-insensitive test in IsCommandLineSwitch, so "/PT" works
        // like "/pt".
        const QString name = param.toLower();
        if (name == QLatin1String("p")) m_nShellCommand = FilePrint;
        else if (name == QLatin1String("pt")) {
            m_nShellCommand = FilePrintTo;
            pendingPrintToArgs_ = 4;  // file, printer, driver, port
        } else if (name == QLatin1String("dde")) m_nShellCommand = FileDDE;
        else if (name == QLatin1String("register") || name == QLatin1String("regserver"))
            m_nShellCommand = AppRegister;
        else if (name == QLatin1String("unregister") || name == QLatin1String("unregserver"))
            m_nShellCommand = AppUnregister;
        else m_nShellCommand = FileNothing;  // automation, embedding
        return;
    }
    // Counts down through the parameters after "pt": with "/pt a.txt P D X", a.txt arrives at 4, P
    // at 3, D at 2 and X at 1. The count is then 0 and later parameters are handled as ordinary
    // ones.
    if (pendingPrintToArgs_ > 0) {
        switch (pendingPrintToArgs_--) {
            case 4: m_strFileName = param; break;
            case 3: m_strPrinterName = param; break;
            case 2: m_strDriverName = param; break;
            default: m_strPortName = param; break;
        }
        return;
    }
    // The first plain parameter becomes the file name and later ones are ignored. It turns the
    // default FileNew into FileOpen but leaves a command chosen by a switch alone, so "/p a.txt"
    // remains FilePrint.
    if (m_strFileName.isEmpty()) {
        m_strFileName = param;
        if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
    }
}

// ---- recent files

void CRecentFileList::Add(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removing an equal path first means that adding a listed file again moves it to the front
    // instead of duplicating it.
    std::erase(paths_, absolute);
    paths_.insert(paths_.begin(), absolute);
    // The oldest entry falls off the end: with a size of 4, a fifth path pushes out the last one.
    if (paths_.size() > static_cast<std::size_t>(size_)) paths_.resize(static_cast<std::size_t>(size_));
}

void CRecentFileList::Remove(int index) {
    if (index >= 0 && index < GetCount()) paths_.erase(paths_.begin() + index);
}

QString CRecentFileList::GetMenuText(int index) const {
    QString name = (*this)[index];
    // A single '&' would mark a shortcut letter in the menu, so each one in the name is doubled.
    // Entry 0 with the path "a&b" becomes "&1 a&&b".
    name.replace(QLatin1Char('&'), QLatin1String("&&"));
    // The name is substituted last, so a "%1" inside a path is not taken for a placeholder.
    return QStringLiteral("&%1 %2").arg(index + 1).arg(name);
}

void CRecentFileList::ReadList(QSettings& settings) {
    paths_.clear();
    settings.beginGroup(QLatin1String(kRecentFileSection));
    for (int i = 1; i <= size_; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        // Missing numbers are skipped and the rest close up: File1 and File3 become entries 0 and
        // 1.
        if (!path.isEmpty()) paths_.push_back(path);
    }
    settings.endGroup();
}

void CRecentFileList::WriteList(QSettings& settings) const {
    settings.beginGroup(QLatin1String(kRecentFileSection));
    // Clears the group before writing, so a list that shrank from four entries to three leaves no
    // old File4 behind.
    settings.remove(QString());
    for (int i = 0; i < GetCount(); ++i) settings.setValue(QStringLiteral("File%1").arg(i + 1), (*this)[i]);
    settings.endGroup();
    settings.sync();
}

// ---- application

CWinApp::CWinApp(const ResourceTable& resources) : resources_(resources) {
    m_pszAppName = resources_.LoadString(AFX_IDS_APP_TITLE);
    previousApp_ = currentApp();
    currentApp() = this;
    // The hook captures this object, so it must be taken out again before the object is gone; the
    // destructor does that.
    previousHook_ = fw::SetMessageHook([this](const std::string& text, fw::Buttons buttons, fw::Icon icon) {
        // Windows belong to the GUI thread; a message from a worker goes to stderr.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::fprintf(stderr, "%s: %s\n", m_pszAppName.toLocal8Bit().constData(), text.c_str());
            return fw::IDOK;
        }
        QMessageBox box(toQtIcon(icon), m_pszAppName, QString::fromStdString(text),
                        buttons == fw::Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                        m_pMainWnd);
        // Any result other than Cancel counts as IDOK.
        return box.exec() == QMessageBox::Cancel ? fw::IDCANCEL : fw::IDOK;
    });
    // The debug trace is for debug builds; a release build drops it.
    previousTraceHook_ = fw::SetTraceHook([](const std::string& text) {
#ifdef NDEBUG
        (void)text;
#else
        std::fputs(text.c_str(), stderr);
#endif
    });
    promptFileName = [this]() {
        return QFileDialog::getOpenFileName(m_pMainWnd, QStringLiteral("Open"), QString(),
                                            QStringLiteral("All Files (*)"));
    };
}

CWinApp::~CWinApp() {
    // Documents close first, while their templates and the main window still exist. The hooks go
    // back only after that, so messages raised during the teardown still reach this application.
    CloseAllDocuments();
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    templates_.clear();
    fw::SetMessageHook(std::move(previousHook_));
    fw::SetTraceHook(std::move(previousTraceHook_));
    currentApp() = previousApp_;
}

int CWinApp::ExitInstance() {
    SaveStdProfileSettings();
    return 0;
}

void CWinApp::EnableStandardFileCommands() {
    OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); });
    OnCommand(ID_APP_EXIT, [this] { OnAppExit(); });
    OnCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST, [this](int id) { OnOpenRecentFile(id); });
    OnUpdateUIRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST, [this](CCmdUI& ui) {
        // Identifiers map to entries by their offset from the first: with three files, 57616 to
        // 57618 are enabled and the rest of the range is disabled. Without a list, all are
        // disabled.
        ui.Enable(recentFiles_ && ui.id() - ID_FILE_MRU_FILE1 < recentFiles_->GetCount());
    });
}

void CWinApp::SetRegistryKey(const QString& company) { m_pszRegistryKey = company; }

std::unique_ptr<QSettings> CWinApp::OpenSettings() const {
    return std::make_unique<QSettings>(m_pszRegistryKey, m_pszAppName);
}

void CWinApp::LoadStdProfileSettings(int recentFileCount) {
    recentFiles_ = std::make_unique<CRecentFileList>(recentFileCount);
    // A count of zero still creates a list, but nothing is read into it and AddToRecentFileList
    // leaves it empty.
    if (recentFileCount > 0) recentFiles_->ReadList(*OpenSettings());
}

void CWinApp::SaveStdProfileSettings() {
    if (recentFiles_) recentFiles_->WriteList(*OpenSettings());
}

void CWinApp::AddToRecentFileList(const QString& path) {
    if (!recentFiles_ || recentFiles_->GetSize() == 0) return;
    recentFiles_->Add(path);
    // Written at once as well, so the list survives a program that is killed.
    SaveStdProfileSettings();
}

void CWinApp::AddDocTemplate(CMultiDocTemplate* docTemplate) { templates_.emplace_back(docTemplate); }

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
    // Only the first template added is used; without one, opening returns null.
    CMultiDocTemplate* docTemplate = GetDocTemplate();
    return docTemplate ? docTemplate->OpenDocumentFile(&path) : nullptr;
}

void CWinApp::CloseAllDocuments() {
    for (auto& docTemplate : templates_) docTemplate->CloseAllDocuments();
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const {
    for (int i = 0; i < arguments_.size(); ++i) {
        const QString& arg = arguments_[i];
        const bool last = i + 1 == arguments_.size();
        // The leading '/' or '-' is cut off here, since ParseParam compares bare names.
        if (IsCommandLineSwitch(arg)) info.ParseParam(arg.mid(1), true, last);
        else info.ParseParam(arg, false, last);
    }
}

bool CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew: OnFileNew(); return true;
        case CCommandLineInfo::FileOpen: return OpenDocumentFile(info.m_strFileName) != nullptr;
        // The print, DDE and registration commands open nothing here and still return true.
        default: return true;
    }
}

void CWinApp::OnFileNew() {
    if (CMultiDocTemplate* docTemplate = GetDocTemplate()) docTemplate->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
    const QString path = promptFileName ? promptFileName() : QString();
    if (!path.isEmpty()) OpenDocumentFile(path);
}

void CWinApp::OnFilePrintSetup() {
    QPageSetupDialog dialog(&GetPrinter(), m_pMainWnd);
    dialog.exec();
}

void CWinApp::OnAppExit() {
    // Closing the window, rather than quitting outright, sends it through its close event, which
    // can refuse.
    if (m_pMainWnd) m_pMainWnd->close();
}

void CWinApp::OnOpenRecentFile(int id) {
    // The offset from the first identifier is the entry: 57618 gives index 2. The range of
    // identifiers can be longer than the list, hence the bounds check.
    const int index = id - ID_FILE_MRU_FILE1;
    if (!recentFiles_ || index < 0 || index >= recentFiles_->GetCount()) return;
    // A copy, because a change to the list while the file opens would alter the entry behind a
    // reference.
    const QString path = (*recentFiles_)[index];
    // A file that no longer opens leaves the list.
    if (!OpenDocumentFile(path)) {
        recentFiles_->Remove(index);
        SaveStdProfileSettings();
    }
}

QPrinter& CWinApp::GetPrinter() {
    // Created on first use and then kept, so choices made in print setup hold for later print
    // jobs.
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    return *printer_;
}

}  // namespace gui
