/*
 * Checks three parts of the framework: the hook that message boxes and traces go through, CFile's
 * replace-on-close writing, and the runtime class records behind CObject. The file tests work in a
 * temporary folder and read results back from disk, so they judge what a write left there and not
 * what CFile reports.
 */
#include "framework/file.h"
#include "framework/message.h"
#include "framework/object.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteText;

TEST(MessageHook, RecorderSeesTextAndAnswersCancel) {
    // IDCANCEL differs from the IDOK that an unhooked box returns, so the check below proves the
    // recorder supplied the answer.
    MessageRecorder recorder(fw::IDCANCEL);
    EXPECT_EQ(fw::MessageBox("question", fw::Buttons::OkCancel), fw::IDCANCEL);
    fw::Trace("value %d\n", 7);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0], "question");
    EXPECT_EQ(recorder.buttons()[0], fw::Buttons::OkCancel);
    ASSERT_EQ(recorder.traces().size(), 1u);
    EXPECT_EQ(recorder.traces()[0], "value 7\n");
}

TEST(MessageHook, DefaultAnswersOk) { EXPECT_EQ(fw::MessageBox("to stderr"), fw::IDOK); }

TEST(CFile, FailedWriteKeepsTheExistingFile) {
    TempDir dir;
    const std::string path = dir.file("keep.txt");
    WriteText(path, "old");
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        file.Write("new", 3);
        file.Abort();
    }
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
    {
        CFile file;  // destroyed without Close: the write is discarded too
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        file.Write("new", 3);
    }
    // "old" and "new" are both three bytes long, so the size alone cannot tell them apart; the
    // first byte does.
    EXPECT_EQ(ReadBytes(path).size(), 3u);
    EXPECT_EQ(ReadBytes(path)[0], 'o');
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    file.Write("newer", 5);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(path).size(), 5u);
    // One entry means that neither the two discarded writes nor the completed one left a second
    // file beside keep.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(CFile, CannotCreateInMissingFolder) {
    TempDir dir;
    CFile file;
    EXPECT_FALSE(file.Open(dir.file("missing/x.bin").c_str(), CFile::modeCreate | CFile::modeWrite));
    // Here the path names an existing folder, which cannot be opened as a file to write.
    EXPECT_FALSE(file.Open(dir.path().c_str(), CFile::modeCreate | CFile::modeWrite));
}

class Probe : public CObject {
    FW_DECLARE_DYNCREATE(Probe)
};
FW_IMPLEMENT_DYNCREATE(Probe, CObject)

TEST(RuntimeClass, RecordsCreateAndDerive) {
    const CRuntimeClass* record = CRuntimeClass::FromName("Probe");
    // Compares addresses: the lookup by name must return the class's own static record.
    ASSERT_EQ(record, &Probe::classProbe);
    CObject* object = record->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRuntimeClass(), &Probe::classProbe);
    EXPECT_TRUE(object->IsKindOf(&CObject::classCObject));
    EXPECT_EQ(Probe::classProbe.m_wSchema, 0u);
    // The caller owns what CreateObject returns.
    delete object;
}
