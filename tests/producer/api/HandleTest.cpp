/*
 * Follows a handle from allocation to release and checks what the casts and the C functions answer
 * at each stage. A handle is a record of its own that points to a module, so either can go first:
 * a freed handle leaves its module alone, and a destroyed module leaves a valid handle that leads
 * nowhere. The expected stacks also show which failures replace the pending error and which add to
 * it.
 */
#include "FrameTestSupport.h"

#include <cstring>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;

class HandleTest : public frametest::LibraryTest {};

TEST_F(HandleTest, CheckRefusesNullForeignAndForgedHandles)
{
    uint64_t zeros[2] = {0, 0};
    GenTLHandle forged{sk_genTLHandleTag, nullptr}; // carries the tag but was never allocated
    struct Case {
        const char* what;
        void* handle;
        const char* text;
    };
    const Case cases[] = {
        {"null", nullptr, "failed to cast handle to a GenTLHandle*"},
        {"eight zero bytes", zeros, "received a non-GenTL handle"},
        {"forged tag", &forged, "received a non-GenTL handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts an older error in place first. The single entry expected below proves that
        // CheckHandle replaces the pending stack and does not add to it.
        RecordChain(GC_ERR_TIMEOUT, "pending");
        EXPECT_EQ(CheckHandle(c.handle), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, c.text}}));
        EXPECT_EQ(CastHandle(c.handle), nullptr);
    }
}

TEST_F(HandleTest, ValidHandleLeadsToItsModuleThroughTheInterfaceSide)
{
    frametest::FakeStream stream;
    void* handle = stream.NewHandle();
    EXPECT_EQ(CheckHandle(handle), GC_ERR_SUCCESS);
    EXPECT_TRUE(PendingEntries().empty());
    // The two bases of the fake lie at different addresses, so each cast must arrive at its own
    // side of the object; a kind the module does not have gives null.
    EXPECT_EQ(CastHandleTo<IDataStream>(handle), static_cast<IDataStream*>(&stream));
    EXPECT_EQ(CastHandleTo<BaseModule>(handle), static_cast<BaseModule*>(&stream));
    EXPECT_EQ(CastHandleTo<IEvent>(handle), nullptr);
    EXPECT_EQ(CastHandleToIBasePtr(handle), CastHandle(handle));
    EXPECT_EQ(DeleteHandle(handle), GC_ERR_SUCCESS);
}

TEST_F(HandleTest, FreedHandleIsRefusedWithoutTouchingItsMemory)
{
    frametest::FakeStream stream;
    void* handle = stream.NewHandle();
    ASSERT_EQ(DeleteHandle(handle), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.m_calls, 0) << "freeing a handle leaves its module alone";

    EXPECT_EQ(CheckHandle(handle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DeleteHandle(handle), GC_ERR_INVALID_HANDLE);
    // CheckHandle failed just before, yet only the entry of DeleteHandle is expected, since it
    // replaces the earlier one.
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, "received a non-GenTLHandle*; hHandle was not freed"}}));
    EXPECT_EQ(DSGetInfo(handle, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(stream.m_log.empty());
}

TEST_F(HandleTest, DeleteNullChainsOntoThePendingError)
{
    // Unlike a freed handle, null keeps the older error: the new entry comes first and the busy
    // entry stays below it.
    RecordReplace(GC_ERR_BUSY, "pending");
    EXPECT_EQ(DeleteHandle(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE,
                                                     "DeleteHandle(): failed to cast hHandle to a GenTLHandle*; "
                                                     "hHandle was not freed"},
                                                    {GC_ERR_BUSY, "pending"}}));
}

TEST_F(HandleTest, DestroyedModuleDetachesItsHandles)
{
    auto stream = std::make_unique<frametest::FakeStream>();
    void* first = stream->NewHandle();
    void* second = stream->NewHandle();
    frametest::FakeStream other;
    void* unrelated = other.NewHandle();
    // Destroys the module while two handles still point to it; the handle of the other stream must
    // not be affected.
    stream.reset();

    for (void* handle : {first, second}) {
        EXPECT_EQ(CheckHandle(handle), GC_ERR_SUCCESS) << "the record itself stays until it is freed";
        EXPECT_EQ(CastHandle(handle), nullptr);
        EXPECT_EQ(DSGetInfo(handle, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, "Invalid Handle"}}));
    }
    EXPECT_EQ(CastHandle(unrelated), static_cast<IBaseModule*>(static_cast<IDataStream*>(&other)));
    // One detached handle is freed by hand first, so ReleaseDetachedHandles has to manage with
    // only the second one left.
    EXPECT_EQ(DeleteHandle(first), GC_ERR_SUCCESS);
    ReleaseDetachedHandles();
    EXPECT_EQ(CheckHandle(second), GC_ERR_INVALID_HANDLE) << "released with the detached handles";
    EXPECT_EQ(CheckHandle(unrelated), GC_ERR_SUCCESS);
    EXPECT_EQ(DeleteHandle(unrelated), GC_ERR_SUCCESS);
}

TEST_F(HandleTest, HandleWithoutModuleIsAValidHandleOfNoKind)
{
    void* handle = nullptr;
    ASSERT_EQ(AllocateHandle(&handle, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(CheckHandle(handle), GC_ERR_SUCCESS);
    // The handle passes CheckHandle, but there is no module to ask, so the call fails like one on
    // a detached handle.
    EXPECT_EQ(GCGetPortURL(handle, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, "Invalid Handle"}}));
    EXPECT_EQ(DeleteHandle(handle), GC_ERR_SUCCESS);
}

} // namespace
