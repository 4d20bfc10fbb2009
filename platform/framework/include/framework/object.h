#pragma once
// Root object with run-time class records and dynamic creation, the small part
// of an application framework that the image classes rely on.

#include "framework/export.h"

#include <cstddef>

class CObject;

struct FRAMEWORK_API CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    unsigned m_wSchema;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* base) const;

    // Registered records, looked up by class name ("CImage", "CDib", ...).
    static const CRuntimeClass* FromName(const char* className);
};

// Adds a class record to the registry; a static instance next to each record
// registers it when its library is loaded.
struct FRAMEWORK_API CRuntimeClassRegistrar {
    explicit CRuntimeClassRegistrar(const CRuntimeClass* record);
};

class FRAMEWORK_API CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    bool IsKindOf(const CRuntimeClass* record) const;

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Declares the class record `class<Name>`, CreateObject and GetRuntimeClass.
#define FW_DECLARE_DYNCREATE(class_name)                               \
public:                                                                \
    static const CRuntimeClass class##class_name;                      \
    static CObject* CreateObject();                                    \
    const CRuntimeClass* GetRuntimeClass() const override;

// Defines them, schema 0, and registers the record at load time.
#define FW_IMPLEMENT_DYNCREATE(class_name, base_name)                                   \
    CObject* class_name::CreateObject() { return new class_name; }                     \
    const CRuntimeClass class_name::class##class_name = {                              \
        #class_name, static_cast<int>(sizeof(class_name)), 0u, &class_name::CreateObject, \
        &base_name::class##base_name};                                                 \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return &class##class_name; } \
    static const CRuntimeClassRegistrar registrar_##class_name{&class_name::class##class_name};
