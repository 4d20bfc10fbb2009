/*
 * Manages documents, their views and the template that creates and owns them. Opening runs from
 * the template: it creates the document, loads or initialises it, names it, then builds a frame
 * with a view and activates it. Closing can start at the document, which deletes its frames, or at
 * the last view leaving, which makes the template delete the document. The closing_ flag keeps
 * these two paths from deleting the same document twice.
 */
#include "gui/doc.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/frame.h"
#include "gui/view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>

#include <algorithm>

namespace gui {

GUI_IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

bool CDocument::OnNewDocument() {
    // An empty path marks the document as untitled, and FindDocument passes over it.
    pathName_.clear();
    modified_ = false;
    return true;
}

bool CDocument::OnOpenDocument(const QString& path) {
    // The base version only checks that the file can be opened and reads nothing from it; the file
    // is closed again when this function returns.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fw::MessageBox(QStringLiteral("Cannot open the file %1:\n%2.").arg(path, file.errorString()).toStdString(),
                       fw::Buttons::Ok, fw::Icon::Warning);
        return false;
    }
    modified_ = false;
    return true;
}

void CDocument::OnCloseDocument() {
    // Set before the loop, since otherwise the last view to leave would make RemoveView delete
    // this document while the loop is still using it.
    closing_ = true;
    // Destroying a frame destroys its view, which leaves views_.
    while (!views_.empty()) {
        CView* view = views_.back();
        if (CMDIChildWnd* frame = view->GetParentFrame()) {
            delete frame;
        } else {
            RemoveView(view);
            view->document_ = nullptr;
        }
    }
    if (template_) template_->RemoveDocument(this);  // deletes this
}

void CDocument::SetPathName(const QString& path, bool addToRecentFiles) {
    pathName_ = QFileInfo(path).absoluteFilePath();
    // The title is the file name alone, so /data/plan.txt is shown as plan.txt, while pathName_
    // keeps the absolute path that FindDocument compares.
    SetTitle(QFileInfo(path).fileName());
    if (addToRecentFiles) {
        if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(pathName_);
    }
}

void CDocument::SetTitle(const QString& title) {
    title_ = title;
    UpdateFrameCounts();
}

void CDocument::AddView(CView* view) {
    views_.push_back(view);
    view->document_ = this;
}

void CDocument::RemoveView(CView* view) {
    const auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) return;
    views_.erase(it);
    view->document_ = nullptr;
    // When the last view goes and no close is under way, the document is deleted along with it.
    // Nothing may touch a member after that call, hence the return, and callers must not use the
    // document afterwards either.
    if (views_.empty() && !closing_) {
        if (template_) template_->RemoveDocument(this);  // deletes this
        return;
    }
    UpdateFrameCounts();
}

void CDocument::UpdateAllViews(CView* sender) {
    // A null sender updates all the views. OnUpdate must not add or remove views of this document,
    // as that would invalidate the loop over views_.
    for (CView* view : views_) {
        if (view != sender) view->OnUpdate(sender);
    }
}

void CDocument::UpdateFrameCounts() {
    std::vector<CMDIChildWnd*> frames;
    for (CView* view : views_) {
        CMDIChildWnd* frame = view->GetParentFrame();
        // Several views can share a frame, so each frame is collected once and the numbers follow
        // the order in which the views were added.
        if (frame && std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A single frame shows the plain title; with two frames, plan.txt becomes plan.txt:1 and
        // plan.txt:2.
        frames[i]->setWindowTitle(frames.size() == 1 ? title_ : QStringLiteral("%1:%2").arg(title_).arg(i + 1));
    }
}

// ---- template

CMultiDocTemplate::CMultiDocTemplate(int resourceId, const CRuntimeClass* documentClass,
                                     const CRuntimeClass* frameClass, const CRuntimeClass* viewClass)
    : resourceId_(resourceId), documentClass_(documentClass), frameClass_(frameClass), viewClass_(viewClass) {}

// Closing here, before the members are destroyed, lets the documents still call RemoveDocument on
// a working list.
CMultiDocTemplate::~CMultiDocTemplate() { CloseAllDocuments(); }

QString CMultiDocTemplate::GetDocString(int index) const {
    CWinApp* app = AfxGetApp();
    return app ? SubString(app->LoadString(resourceId_), index) : QString();
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const QString* givenPath) {
    CWinApp* app = AfxGetApp();
    // Documents see the full path, whatever the command line or dialog gave.
    QString fullPath;
    if (givenPath && !givenPath->isEmpty()) fullPath = QDir::cleanPath(QFileInfo(*givenPath).absoluteFilePath());
    // A null pointer asks for a new document, while an empty string still counts as a path to
    // open.
    const QString* path = givenPath ? &fullPath : nullptr;
    if (path) {
        // A file already open is brought forward rather than opened twice.
        if (CDocument* open = FindDocument(*path)) {
            if (!open->GetViews().empty()) {
                if (CMDIChildWnd* frame = open->GetViews().front()->GetParentFrame()) {
                    frame->mdiArea()->setActiveSubWindow(frame);
                }
            }
            return open;
        }
    }
    CObject* object = documentClass_ ? documentClass_->CreateObject() : nullptr;
    auto* document = dynamic_cast<CDocument*>(object);
    if (!document) {
        delete object;
        return nullptr;
    }
    document->template_ = this;
    // The template takes ownership before loading, so that the failure branches below can delete
    // the document through the normal removal path.
    documents_.emplace_back(document);

    const bool opened = path ? document->OnOpenDocument(*path) : document->OnNewDocument();
    if (!opened) {
        RemoveDocument(document);
        return nullptr;
    }
    if (path) {
        document->SetPathName(*path);
    } else {
        QString name = GetDocString(2);
        if (name.isEmpty()) name = QStringLiteral("Untitled");
        // The counter moves only once OnNewDocument has succeeded, so a failed attempt uses up no
        // number.
        document->SetTitle(name + QString::number(++untitledCount_));
    }
    CMDIChildWnd* frame = CreateNewFrame(document);
    if (!frame) {
        // No view has been added when CreateNewFrame fails, so this goes straight to the template,
        // which deletes the document.
        document->OnCloseDocument();
        return nullptr;
    }
    InitialUpdateFrame(frame);
    if (app && app->m_pMainWnd) app->m_pMainWnd->UpdateCommandUI();
    return document;
}

CMDIChildWnd* CMultiDocTemplate::CreateNewFrame(CDocument* document) {
    CWinApp* app = AfxGetApp();
    if (!app || !app->m_pMainWnd) return nullptr;
    CObject* frameObject = frameClass_ ? frameClass_->CreateObject() : nullptr;
    auto* frame = dynamic_cast<CMDIChildWnd*>(frameObject);
    if (!frame) {
        delete frameObject;
        return nullptr;
    }
    CObject* viewObject = viewClass_ ? viewClass_->CreateObject() : nullptr;
    auto* view = dynamic_cast<CView*>(viewObject);
    if (!view) {
        delete viewObject;
        delete frame;
        return nullptr;
    }
    frame->setWidget(view);
    if (const auto icon = app->resources().FindIcon(resourceId_)) frame->setWindowIcon(MakeIcon(*icon, frame->style()));
    // The view is linked to its document before the frame enters the MDI area, so commands routed
    // once the frame is active can reach the document.
    document->AddView(view);
    app->m_pMainWnd->AddChildFrame(frame);
    // Runs for a second frame on the same document too, so the first frame's title also gains its
    // number.
    document->UpdateFrameCounts();
    return frame;
}

void CMultiDocTemplate::InitialUpdateFrame(CMDIChildWnd* frame) {
    // Shown before OnInitialUpdate so that, with the main window on screen, a ResizeClient call
    // made there takes effect at once instead of being held back.
    frame->show();
    if (CView* view = frame->GetActiveView()) view->OnInitialUpdate();
    frame->mdiArea()->setActiveSubWindow(frame);
}

std::vector<CDocument*> CMultiDocTemplate::GetDocuments() const {
    std::vector<CDocument*> result;
    for (const auto& document : documents_) result.push_back(document.get());
    return result;
}

CDocument* CMultiDocTemplate::FindDocument(const QString& path) const {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (const auto& document : documents_) {
        // Absolute paths are compared as plain text, case included, and symbolic links are not
        // resolved.
        if (!document->GetPathName().isEmpty() && document->GetPathName() == absolute) return document.get();
    }
    return nullptr;
}

// The loop ends only because OnCloseDocument takes the document off the list, so an override has
// to call the base version.
void CMultiDocTemplate::CloseAllDocuments() {
    while (!documents_.empty()) documents_.back()->OnCloseDocument();
}

void CMultiDocTemplate::RemoveDocument(CDocument* document) {
    const auto it = std::find_if(documents_.begin(), documents_.end(),
                                 [document](const auto& owned) { return owned.get() == document; });
    if (it == documents_.end()) return;
    // The document is taken off the list before it is destroyed, so code run by its destructor no
    // longer finds it there. With closing_ set, a view leaving at that point does not ask for a
    // second removal.
    std::unique_ptr<CDocument> doomed = std::move(*it);
    documents_.erase(it);
    doomed->closing_ = true;
    doomed.reset();
    // Once the last document has gone, this brings back the frame's own menu.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd) app->m_pMainWnd->UpdateMenu();
}

}  // namespace gui
