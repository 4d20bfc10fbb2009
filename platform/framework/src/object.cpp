/*
 * Keeps the run-time class records in one registry, filled by registrar constructors, and answers
 * lookups by name and derivation tests. Derivation follows the base pointers from record to record
 * until the null base of a root such as CObject.
 */
#include "framework/object.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::vector<const CRuntimeClass*>& registry() {
    // Built on first call, so a registrar that runs during static initialisation finds it ready.
    static std::vector<const CRuntimeClass*> records;
    return records;
}

}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFFu, nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    // The walk starts at the record itself, so a class counts as derived from itself.
    for (const CRuntimeClass* record = this; record; record = record->m_pBaseClass)
        if (record == base) return true;
    return false;
}

const CRuntimeClass* CRuntimeClass::FromName(const char* className) {
    if (!className) return nullptr;
    for (const CRuntimeClass* record : registry())
        if (std::strcmp(record->m_lpszClassName, className) == 0) return record;
    return nullptr;
}

CRuntimeClassRegistrar::CRuntimeClassRegistrar(const CRuntimeClass* record) {
    registry().push_back(record);
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CObject::IsKindOf(const CRuntimeClass* record) const {
    return GetRuntimeClass()->IsDerivedFrom(record);
}
