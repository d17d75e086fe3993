/*
 * Keeps a list index and answers its registers against a length the caller has just counted,
 * passing on the code of a failed count.
 */
#include "producer/modules/ListSelector.h"

#include "producer/modules/RegisterTable.h"

namespace GenTL {

int32_t ListSelector::Read(void* buffer, size_t* size) const
{
    return AnswerRegisterInteger(Value(), sizeof(int64_t), buffer, size);
}

int32_t ListSelector::Write(ListLength length, const void* buffer, size_t* size)
{
    if (length.code != 0)
        return length.code;
    // Works on a copy and stores it on success, so a refused write leaves the old selector
    // readable.
    int64_t value = Value();
    const int32_t code = WriteSelector(length.count, 0, buffer, size, value);
    if (code == 0)
        m_value = value;
    return code;
}

int32_t ListSelector::ReadMin(void* buffer, size_t* size) const
{
    return AnswerRegisterInteger(0, sizeof(int32_t), buffer, size);
}

int32_t ListSelector::ReadMax(ListLength length, void* buffer, size_t* size) const
{
    if (length.code != 0)
        return length.code;
    return AnswerSelectorMax(length.count, buffer, size);
}

int32_t ListSelector::ReadAvailable(ListLength length, void* buffer, size_t* size) const
{
    if (length.code != 0)
        return length.code;
    // Selector 2 answers 1 for 3 entries, but 0 once 2 remain.
    return AnswerRegisterInteger(Value() < length.count ? 1 : 0, sizeof(int32_t), buffer, size);
}

} // namespace GenTL
