// zavg_resource_types.cpp - the resource types of the managed product written by the
// generator: group and system aggregates (with the group's layout object),
// the real system in its operating-system variants, and the application
// objects of a system. Each writes one whole object; the first failing step
// ends it and is the result.
#include <cstring>

#include "mro/zavgmro.h"
#include "share/zavg_text_writer.h"
#include "share/zavgtrc.h"

namespace {

// Null becomes empty text, so strcmp calls and field writes below never receive a null pointer.
const char* orEmpty(const char* text) { return text ? text : ""; }
// A null text never matches. Otherwise only the prefix's length is compared, so "Process.12"
// matches "Process." while "Process" alone does not.
bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Holds the values that differ between the operating-system writers: the trace name, the resource
// type given to the view, the number for 0C27, the keyword for 0C29, and whether 0BE1 carries the
// MAC.
struct ZAV_ManagedResourceObject::RealSystemVariant {
  const char* shortName;
  const char* restype;
  long number;
  const char* keyword;
  bool writesMac;
};

// Each later step runs only while rc is 0, so the first failure skips the rest and becomes the
// result. objectCount is raised even when that first step fails.
int ZAV_ManagedResourceObject::KorvalentGroupAggMRO(const char* name, const char* displayName) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::KorvalentGroupAggMRO", 2, {name, displayName});
  objectCount += 1;
  // This fills myName, which the layout view below uses. A failure returns before anything is
  // written.
  int rc = getMyName(name);
  if (rc != 0) return rc;
  // The group view is placed under class 0807, instance "Network". Every attribute below depends
  // on this view existing.
  rc = createObjectView("0812", name, displayName, nullptr, 132, nullptr, "N", "A", "0807", "Network");
  char path[2056];
  if (rc == 0) rc = attribute("0FBA", name);
  if (rc == 0) {
    // The writer concatenates with no separator, so the path is pathPrefix immediately followed by
    // the group name.
    ZAV_TextWriter(path).text(pathPrefix).text(name);
    rc = attribute("0C24", path);
  }
  if (rc == 0) rc = attribute("0C28", displayName);
  if (rc == 0) rc = layoutViewMRO("0812", myName, "9", "More_Detail_Logical_View_Reference");
  trace.setResult(rc);
  return rc;
}

// The parent written is class 0812 named by `group`, which is the class the group aggregate above
// creates.
int ZAV_ManagedResourceObject::KorvalentSystemAggMRO(const char* name, const char* group, const char* displayName,
                                                     const char* other, const char* ip) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::KorvalentSystemAggMRO", 2, {name, group, displayName});
  objectCount += 1;
  // myName is built here rather than by getMyName, so there is no early return. It is written
  // below as 0FBA.
  buildAggregateName(myName, name);
  int rc = createObjectView("0803", name, displayName, nullptr, 132, other, "N", "A", "0812", group);
  char path[2056];
  if (rc == 0) rc = attribute("0FB7", name);
  if (rc == 0) {
    ZAV_TextWriter(path).text("Dravimet.").text(name);
    rc = attribute("0C24", path);
  }
  if (rc == 0) rc = attribute("0FBA", myName);
  if (rc == 0) rc = attribute("0C2B", displayName);
  if (rc == 0) {
    // A key that KVparseCmd does not find in `other` gives null, and that attribute is skipped
    // without failing.
    const char* os = KVparseCmd("OS=", other, ",");
    if (os) rc = attribute("0C29", os);
  }
  if (rc == 0) {
    const char* version = KVparseCmd("OS Version=", other, ",");
    if (version) rc = attribute("0C05", version);
  }
  // 0BED is always written, as a single space.
  if (rc == 0) rc = attribute("0BED", " ");
  if (rc == 0 && ip && *ip) rc = attribute("0BD9", ip);
  trace.setResult(rc);
  return rc;
}

int ZAV_ManagedResourceObject::realSystemMRO(const RealSystemVariant& v, const char* name, const char* instance,
                                             const char* displayName, const char* other, const char* mac,
                                             const char* systemName, const char* protocolList, const char* address,
                                             const char* ip, int status) {
  ZAV_TraceScope trace(v.shortName, 2, {name, instance, displayName});
  objectCount += 1;
  // The name result is kept while secondName is still built from systemName. If the name failed,
  // the function returns before writing anything.
  int cut = getMyName(name, instance);
  buildAggregateName(secondName, systemName);
  if (cut != 0) return cut;
  setOtherDataField(other, mac);
  // The parent is the system aggregate (class 0803) named by secondName. setOtherDataField has
  // just filled otherData from `other` and `mac`.
  int rc = createObjectView("0813", name, displayName, v.restype, status, otherData, nullptr, "R", "0803",
                            secondName);
  if (rc == 0 && mac && *mac) rc = setMacAddress(mac);
  char path[2056];
  if (rc == 0) rc = attribute("0FBA", name);
  if (rc == 0) rc = attribute("0FBB", instance);
  if (rc == 0) rc = attribute("0C26", protocolList);
  // A null address is written as empty text.
  if (rc == 0) rc = field("CommandRoutingAddress", 4, orEmpty(address), 0);
  if (rc == 0) rc = numberAttribute("0C27", 10, v.number);
  if (rc == 0) {
    // The path here has a dot between name and instance, unlike the group path, which has none.
    ZAV_TextWriter(path).text(pathPrefix).text(name).ch('.').text(instance);
    rc = attribute("0C24", path);
  }
  if (rc == 0) rc = attribute("0BFE", displayName);
  if (rc == 0) rc = attribute("0C29", v.keyword);
  // Of the five variants, only NetWare sets writesMac. A null MAC is then written as empty text.
  if (rc == 0 && v.writesMac) rc = attribute("0BE1", orEmpty(mac));
  if (rc == 0) {
    const char* servicePoint = KVparseCmd("Service Point=", other, ",");
    if (servicePoint) rc = attribute("0BFC", servicePoint);
  }
  if (rc == 0 && ip && *ip) rc = attribute("0BD9", ip);
  trace.setResult(rc);
  return rc;
}

// Each generated writer only forwards to realSystemMRO. Its variant is a function-local static,
// built on the first call.
#define ZAV_REAL_SYSTEM(op, restype, number, keyword, writesMac)                                                   \
  int ZAV_ManagedResourceObject::op(const char* name, const char* instance, const char* displayName,               \
                                    const char* other, const char* mac, const char* systemName,                    \
                                    const char* protocolList, const char* address, const char* ip, int status) {   \
    static const RealSystemVariant variant{"ZAV_ManagedResourceObject::" #op, restype, number, keyword, writesMac}; \
    return realSystemMRO(variant, name, instance, displayName, other, mac, systemName, protocolList, address, ip,  \
                         status);                                                                                  \
  }

// The resource type, 0C27 number and OS keyword differ between these lines.
ZAV_REAL_SYSTEM(VRLSystemMRO, "042B", 0x8736, "VRL", false)
ZAV_REAL_SYSTEM(WinNTSystemMRO, "042C", 0x8735, "WINDOWS_NT", false)
ZAV_REAL_SYSTEM(Win95SystemMRO, "042E", 0x8737, "WINDOWS_95", false)
ZAV_REAL_SYSTEM(WinSystemMRO, "042D", 0x8734, "WINDOWS", false)
ZAV_REAL_SYSTEM(NetWareSystemMRO, "042F", 0x8738, "NETWARE", true)
#undef ZAV_REAL_SYSTEM

int ZAV_ManagedResourceObject::KVAPPLICATIONMRO(const char* name, const char* application, const char* displayName,
                                                const char* other, const char* mac, const char* systemName,
                                                const char* address, const char*, int status) {
  // The eighth parameter is unnamed and is never read.
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::KVAPPLICATIONMRO", 2, {name, application, displayName});
  objectCount += 1;
  const char* cls;
  const char* managerClass = nullptr;
  const char* managerInstance = nullptr;
  // Manager objects are matched by exact name, processes and monitors by prefix. A null
  // application reaches the else branch. "Monitor.7", for example, gives class 0818, linked to the
  // 0817 "MonitorManager" object.
  if (std::strcmp(orEmpty(application), "SecurityMonitor") == 0) {
    cls = "0814";
  } else if (std::strcmp(orEmpty(application), "ProcessManager") == 0) {
    cls = "0815";
  } else if (startsWith(application, "Process.")) {
    // The comma operator sets all three values together. Only these two branches set a manager to
    // link to.
    cls = "0816", managerClass = "0815", managerInstance = "ProcessManager";
  } else if (std::strcmp(orEmpty(application), "MonitorManager") == 0) {
    cls = "0817";
  } else if (startsWith(application, "Monitor.")) {
    cls = "0818", managerClass = "0817", managerInstance = "MonitorManager";
  } else {
    // Never passed by the builder; such an object is not written.
    zavLogError("ZAV_ManagedResourceObject::KVAPPLICATIONMRO(char*,char*,char*,char*,char*,char*,char*,char*,int)",
                1, 1, __LINE__, 2,
                {"ZAV_ManagedResourceObject::KVAPPLICATIONMRO", "Unknown application", orEmpty(application)});
    // Nothing is written for an unknown application, although objectCount has already been raised.
    return ZAV_MRO_BAD_OPFLAG;
  }
  // secondName is built before getMyName, and the parent view needs it.
  buildAggregateName(secondName, systemName);
  int rc = getMyName(name, application);
  if (rc != 0) return rc;
  setOtherDataField(other, mac);
  rc = createObjectView(cls, name, displayName, nullptr, status, otherData, nullptr, "R", "0803", secondName);
  if (rc == 0 && managerClass) {
    char manager[ZAV_MRO_NAME_MAX + 1];
    // The link target is built from the same `name` with the manager's instance, so a process or
    // monitor links to the manager of its own system.
    buildFullName(manager, name, managerInstance);
    // linkFieldName is a member. It is set right before the link is written and is still "L"
    // afterwards.
    std::strcpy(linkFieldName, "L");
    rc = targetLinkBase("13CA", managerClass, manager, "13CA");
  }
  if (rc == 0 && mac && *mac) rc = setMacAddress(mac);
  char path[2056];
  if (rc == 0) rc = attribute("0FBA", name);
  if (rc == 0) rc = attribute("0FBB", application);
  if (rc == 0) rc = attribute("0C25", "");
  if (rc == 0) rc = field("CommandRoutingAddress", 4, orEmpty(address), 0);
  if (rc == 0) {
    ZAV_TextWriter(path).text(pathPrefix).text(name).ch('.').text(application);
    rc = attribute("0C24", path);
  }
  trace.setResult(rc);
  return rc;
}
