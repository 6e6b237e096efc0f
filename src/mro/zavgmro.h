// zavgmro.h - ZAV_ManagedResourceObject, the generator that turns objects
// (class, name, attributes, links) into the field stream of topology buffers
// that the host's object data store applies.
//
// The generator hides buffer boundaries: when a buffer fills up it takes a new
// one from the queue manager and repeats the function header and the header of
// the object being written there, rolling the full buffer back to a checkpoint
// where needed, so every buffer can be applied by the host on its own and no
// buffer ends in a header with nothing after it.
//
// Ownership: the queue manager is the agent's and owns every buffer; the
// generator only points at the buffer it is filling. The service-point name
// given to agentStarted must outlive the request. Class texts passed in must
// outlive the object being written (callers pass constant texts).
// Single-threaded; nothing is allocated per field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "share/zavg_domain_list.h"
#include "share/zavg_field_copy.h"

class ZAV_Buffer;
class ZAV_BufferQueueManager;

// Result codes of the generator (0 is success; ZAV_Buffer codes pass through).
enum : int {
  ZAV_MRO_BAD_OPFLAG = 771,      // name form of an object header other than "R"
  ZAV_MRO_BAD_MAC = 772,         // MAC address shorter than 12 characters
  ZAV_MRO_BAD_LINKTOTOP = 773,   // link-to-top flag other than "Y" or "N"
  ZAV_MRO_BAD_LINKRES = 774,     // link-to-resource flag other than "R" or "A"
  ZAV_MRO_BAD_STATUS = 775,      // display status other than 129 to 132
};

// Longest object name or other-data text (the wire limit of the data store).
constexpr int ZAV_MRO_NAME_MAX = 254;

class ZAV_ManagedResourceObject {
 public:
  ZAV_ManagedResourceObject(ZAV_BufferQueueManager* queueManager, const char* applicationName);
  virtual ~ZAV_ManagedResourceObject();
  ZAV_ManagedResourceObject(const ZAV_ManagedResourceObject&) = delete;
  ZAV_ManagedResourceObject& operator=(const ZAV_ManagedResourceObject&) = delete;

  // Request bracket. REQUIRES: servicePointName outlives the request.
  void agentStarted(const domain_list* domainList, const char* servicePointName);
  void agentFinished();

  // Function headers.
  int funcBuild();
  int funcReBuild();
  int funcPurge();
  int funcPurgeOld();
  int funcReset();
  int funcDelinkAB(int linkType);  // 1..16
  int funcPurgeStatus(int status);

  // Names an object and writes its header; the second object of a DELINKAB
  // pair also writes the link that names the first. `instance` may be null.
  virtual int targetObjectMRO(const char* cls, const char* name, const char* instance);
  // One named field (form "R"), no checkpoint. Data types 10 and 21 take the
  // number as its decimal text.
  int setFieldValue(const char* fieldName, int dataType, const char* value);

  // Object header and the standard display fields and links. Every text but
  // the class may be null; `name` is not written (the caller has built the
  // object's name beforehand).
  int createObjectView(const char* cls, const char* name, const char* displayName, const char* displayRestype,
                       int displayStatus, const char* otherData, const char* linkToTop, const char* linkToRes,
                       const char* parentClass, const char* parentName);
  // Builds the full name into the object's name: 0, or the full length when it
  // had to be cut to 254 characters.
  int getMyName(const char* name, const char* instance = nullptr);

  // One field with the buffer change. Form "N": attribute "FN"; form "R": a
  // field under its own name. The number overload is for data types 10 and 21.
  int targetFieldBase(const char* name, long dataType, const char* value, const char* form, int checkpoint);
  int targetFieldBase(const char* name, long dataType, long number, const char* form, int checkpoint);
  int targetObjectBase(const char* cls, const char* unused, const char* classForm, const char* nameForm);
  int targetLinkBase(const char* thisField, const char* otherClass, const char* otherName, const char* otherField);
  int linkParentBase(const char* parentClass, const char* parentName, const char* = nullptr,
                     const char* = nullptr);
  int linkAggParentBase(const char* parentClass, const char* parentName, const char* = nullptr,
                        const char* = nullptr);
  int linkAggParentBase2(const char* parentClass, const char* parentName, const char* = nullptr,
                         const char* = nullptr);

  int setDisplayName(const char* text);
  int setDisplayRestype(const char* restype, const char* form);
  int setDisplayStatus(int status);
  int setOtherData(const char* text);
  int setLinkToTop(const char* flag);
  int setLinkToRes(const char* flag);
  int setMacAddress(const char* mac);
  int setOtherDataField(const char* other, const char* mac);
  int layoutViewMRO(const char* cls, const char* name, const char* level, const char* view);
  // The value after `key` in `text` (up to a delimiter when given), or null.
  // The result lives in the generator's work area until the next call.
  char* KVparseCmd(const char* key, const char* text, const char* delimiters);

  // Resource types of the managed product.
  int KorvalentGroupAggMRO(const char* name, const char* displayName);
  int KorvalentSystemAggMRO(const char* name, const char* group, const char* displayName, const char* otherData,
                            const char* ip);
  int KVAPPLICATIONMRO(const char* name, const char* application, const char* displayName, const char* otherData,
                       const char* mac, const char* systemName, const char* address, const char* ip, int status);
  int VRLSystemMRO(const char* name, const char* instance, const char* displayName, const char* otherData,
                   const char* mac, const char* systemName, const char* protocolList, const char* address,
                   const char* ip, int status);
  int WinNTSystemMRO(const char* name, const char* instance, const char* displayName, const char* otherData,
                     const char* mac, const char* systemName, const char* protocolList, const char* address,
                     const char* ip, int status);
  int Win95SystemMRO(const char* name, const char* instance, const char* displayName, const char* otherData,
                     const char* mac, const char* systemName, const char* protocolList, const char* address,
                     const char* ip, int status);
  int WinSystemMRO(const char* name, const char* instance, const char* displayName, const char* otherData,
                   const char* mac, const char* systemName, const char* protocolList, const char* address,
                   const char* ip, int status);
  int NetWareSystemMRO(const char* name, const char* instance, const char* displayName, const char* otherData,
                       const char* mac, const char* systemName, const char* protocolList, const char* address,
                       const char* ip, int status);

  // Read-only views for the builder and tests.
  const char* queryMyName() const { return myName; }
  const char* querySecondName() const { return secondName; }
  const char* queryOtherData() const { return otherData; }
  const char* queryCurrentFunction() const { return currentFunction; }
  int queryObjectCount() const { return objectCount; }
  ZAV_Buffer* queryCurrentBuffer() const { return currentBuffer; }

 private:
  struct RealSystemVariant;
  int realSystemMRO(const RealSystemVariant& variant, const char* name, const char* instance,
                    const char* displayName, const char* otherData, const char* mac, const char* systemName,
                    const char* protocolList, const char* address, const char* ip, int status);
  int writeHeader(const char* function);
  int writeComposed(int checkpoint);
  int changeBuffer(int checkpoint);
  int rollbackFor(int checkpoint);
  int addComposed(std::string_view name, const char* type, std::string_view value, int checkpoint);
  int composeAndWrite(const char* name, long dataType, const char* text, long number, const char* form,
                      int checkpoint);
  int writeNamedInPlace(const char* name, long dataType, const char* text, long number, bool numeric,
                        int checkpoint);
  // A field of form "N" and data type 4 (text) or 10/21 (number): the
  // writer of the resource types' attributes. `code` is a constant text.
  int attribute(std::string_view code, const char* text);
  int numberAttribute(std::string_view code, long dataType, long number);
  int field(std::string_view name, long dataType, std::string_view value, int checkpoint);
  int writeParentLink(const char* linkField, const char* parentClass, const char* parentName);
  int writeDelinkLink();
  void setServicePoint(const char* servicePoint);
  int buildFullName(char* out, const char* name, const char* instance);
  void buildAggregateName(char* out, const char* name);
  char* objectName() { return secondObject ? secondName : myName; }
  int reportInvalid(const char* signature, const char* shortName, int major, const char* message,
                    const char* value, int result);

  ZAV_BufferQueueManager* queueManager;
  ZAV_Buffer* currentBuffer = nullptr;
  const char* servicePointName = "";
  char applicationName[20] = {};
  char currentFunction[16] = {};
  domain_list domains;
  const char* firstClass = "";
  const char* secondClass = "";
  char myName[ZAV_MRO_NAME_MAX + 1] = {};
  char secondName[ZAV_MRO_NAME_MAX + 1] = {};
  char linkFieldName[16] = {};
  int linkType = 0;
  char otherData[ZAV_MRO_NAME_MAX + 1] = {};
  // The full name of the network every system aggregate links to, made
  // whenever the service point changes.
  char networkName[ZAV_MRO_NAME_MAX + 1] = {};
  // What every full name starts with (service point and application), made
  // whenever the service point changes.
  std::string namePrefix;
  std::string pathPrefix;  // service point "." application "."
  int lastCheckpoint = 0;
  int secondObject = 0;
  int purgeField = 0;
  int objectCount = 0;
  int resumeRebuild = 0;

  // A record that moves into the next buffer as a whole when it does not fit
  // (purge status, the link of a delink pair).
  int wholeRecord = 0;
  // Inside a buffer change: a field that does not fit an empty buffer fails
  // instead of changing buffers again.
  int changing = 0;

  // Work areas: the field being written (its name and value are the caller's
  // texts where they need no composing, else fieldValue), and the copy kept
  // over a change.
  static constexpr size_t kFieldNameArea = 64;
  std::string_view composedName;
  std::string_view composedValue;
  char fieldType[3] = {};
  char fieldValue[2056] = {};
  char keptName[kFieldNameArea] = {};
  char keptType[3] = {};
  char keptValue[2056] = {};
  char linkValue[1040] = {};
  char parseArea[ZAV_MRO_NAME_MAX + 1] = {};
};
