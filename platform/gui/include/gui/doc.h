#pragma once
// Documents and the multi-document template that creates a document with
// its child frame and view from their run-time class records.

#include "gui/cmdtarget.h"

#include <QString>

#include <memory>
#include <vector>

namespace gui {

class CView;
class CMDIChildWnd;
class CMultiDocTemplate;

class CDocument : public CCmdTarget {
    GUI_DECLARE_DYNAMIC(CDocument)
public:
    CDocument() = default;
    ~CDocument() override = default;

    virtual bool OnNewDocument();
    // The default checks that the file can be opened for reading and says so
    // when it cannot.
    virtual bool OnOpenDocument(const QString& path);
    // Destroys every frame of the document, then the document itself.
    virtual void OnCloseDocument();

    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }

    const QString& GetPathName() const { return pathName_; }
    void SetPathName(const QString& path, bool addToRecentFiles = true);
    const QString& GetTitle() const { return title_; }
    void SetTitle(const QString& title);

    const std::vector<CView*>& GetViews() const { return views_; }
    void AddView(CView* view);
    // The document closes when its last view goes.
    void RemoveView(CView* view);
    void UpdateAllViews(CView* sender);
    // Frame captions: the title, with ":n" when several frames show it.
    void UpdateFrameCounts();

    CMultiDocTemplate* GetDocTemplate() const { return template_; }

private:
    friend class CMultiDocTemplate;
    CMultiDocTemplate* template_ = nullptr;
    std::vector<CView*> views_;
    QString pathName_;
    QString title_;
    bool modified_ = false;
    bool closing_ = false;
};

class CMultiDocTemplate : public CCmdTarget {
public:
    CMultiDocTemplate(int resourceId, const CRuntimeClass* documentClass, const CRuntimeClass* frameClass,
                      const CRuntimeClass* viewClass);
    ~CMultiDocTemplate() override;

    int GetResourceId() const { return resourceId_; }
    // Part `index` of the template string: 0 window title, 1 document name,
    // 2 new-file name, 3 filter name, 4 extension, 5 type id, 6 type name.
    QString GetDocString(int index) const;

    // A null path makes a new empty document. Returns null on failure.
    CDocument* OpenDocumentFile(const QString* path);
    CMDIChildWnd* CreateNewFrame(CDocument* document);
    void InitialUpdateFrame(CMDIChildWnd* frame);

    std::vector<CDocument*> GetDocuments() const;
    CDocument* FindDocument(const QString& path) const;
    void CloseAllDocuments();
    // Deletes the document.
    void RemoveDocument(CDocument* document);

private:
    int resourceId_;
    const CRuntimeClass* documentClass_;
    const CRuntimeClass* frameClass_;
    const CRuntimeClass* viewClass_;
    std::vector<std::unique_ptr<CDocument>> documents_;
    int untitledCount_ = 0;
};

}  // namespace gui
