// zavgmro.cpp - field writing, the buffer change, headers, links and field
// setters of the managed-resource-object generator (see zavgmro.h).
#include "mro/zavgmro.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "buffer/zavgb.h"
#include "buffer/zavg_hex_digits.h"
#include "buffer/zavgbqm.h"
#include "share/zavgtrc.h"
#include "share/zavg_field_copy.h"
#include "share/zavg_text_writer.h"

namespace {

constexpr const char* kClass = "ZAV_ManagedResourceObject::";

// Compares in line: most comparisons are of a short text with a literal,
// made for every field.
bool equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
const char* orEmpty(const char* text) { return text ? text : ""; }

// One part of a link value: its form letter ('N' or 'R'), its length in four
// hexadecimal digits (counting the digits) and its text.
void linkPart(ZAV_TextWriter& link, char form, const char* text) {
  std::string_view part(orEmpty(text));
  link.ch(form).hex(static_cast<unsigned>(part.size() + 4), 4).text(part);
}


// One row of the delink table: link field, this-side and other-side field
// identifiers.
struct DelinkRow {
  const char* field;
  const char* thisId;
  const char* otherId;
};

constexpr DelinkRow kDelinkTable[16] = {
    {"L", "13CA", "13CA"},    {"L", "13BC", "13BD"},    {"L", "13BD", "13BC"},   {"LA", "138C", "138D"},
    {"LA", "138D", "138C"},   {"LA", "13C0", "13C1"},   {"LA", "13C1", "13C0"},  {"LPA", "1392", "1393"},
    {"LPA", "1393", "1392"},  {"LPA", "1394", "1395"},  {"LPA", "1395", "1394"}, {"L", "13CA", "13CA"},
    {"L", "13BC", "13BD"},    {"L", "13BD", "13BC"},    {"LA", "138C", "138D"},
    {"BADPARM", "BADPARM", "BADPARM"},
};

}  // namespace

ZAV_ManagedResourceObject::ZAV_ManagedResourceObject(ZAV_BufferQueueManager* queueManager,
                                                     const char* applicationName)
    : queueManager(queueManager) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::ZAV_ManagedResourceObject", 3, {applicationName});
  zavCopyField(this->applicationName, static_cast<int>(sizeof this->applicationName), applicationName);
  setServicePoint("");
}

ZAV_ManagedResourceObject::~ZAV_ManagedResourceObject() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::~ZAV_ManagedResourceObject", 3);
}

void ZAV_ManagedResourceObject::agentStarted(const domain_list* domainList, const char* servicePoint) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::agentStarted", 3, {servicePoint});
  objectCount = 0;
  domains = domainList ? *domainList : domain_list{};
  setServicePoint(servicePoint);
}

void ZAV_ManagedResourceObject::setServicePoint(const char* servicePoint) {
  servicePointName = orEmpty(servicePoint);
  namePrefix.assign("2.9.3.2.7.4=").append(servicePointName).append(",2.999.1.0.0.3519=").append(applicationName);
  namePrefix.append(",2.999.1.0.0.2216=");
  pathPrefix.assign(servicePointName).append(".").append(applicationName).append(".");
  buildFullName(networkName, "Network", nullptr);
}

void ZAV_ManagedResourceObject::agentFinished() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::agentFinished", 3);
  currentBuffer = nullptr;
  objectCount = 0;
}

// ---------------------------------------------------------------------------
// Writing one field, and the buffer change.

int ZAV_ManagedResourceObject::composeAndWrite(const char* name, long dataType, const char* text, long number,
                                               const char* form, int checkpoint) {
  bool numeric = dataType == 10 || dataType == 21;
  // The field's name and value are cut to the work areas' widths; a text
  // used as it is is not copied.
  auto cutTo = [](const char* t, size_t area) { return std::string_view(orEmpty(t), strnlen(orEmpty(t), area - 1)); };
  auto composed = [this](const ZAV_TextWriter& w) {
    return std::string_view(fieldValue, std::min(w.length(), sizeof fieldValue - 1));
  };
  if (equal(form, "N")) {
    if (int rc = writeNamedInPlace(name, dataType, text, number, numeric, checkpoint); rc != ZAV_Buffer::kFull) {
      return rc;
    }
    composedName = "FN";
    std::strcpy(fieldType, "00");
    ZAV_TextWriter value(fieldValue);
    value.text(name).hex(static_cast<unsigned>(dataType & 0xFF), 2);
    if (numeric) {
      value.hex(static_cast<unsigned>(number), 8);
    } else {
      value.text(text);
    }
    composedValue = composed(value);
  } else {
    composedName = cutTo(name, kFieldNameArea);
    ZAV_TextWriter(fieldType).hex(static_cast<unsigned>(dataType & 0xFF), 2);
    if (numeric) {
      ZAV_TextWriter value(fieldValue);
      value.hex(static_cast<unsigned>(number), 8);
      composedValue = composed(value);
    } else if (equal(name, "LT") || equal(name, "LAR") || equal(name, "LRR")) {
      composedValue = std::string_view("");
    } else {
      composedValue = cutTo(text, sizeof fieldValue);
    }
  }
  return writeComposed(checkpoint);
}

// The usual case of a named-attribute field: its value (the attribute's
// name, the data type's two digits, then the text or the number's eight
// digits) written straight into the current buffer in pieces. kFull when
// that cannot be done here: no buffer yet, a value longer than the work area
// (it is cut there), or a full buffer; composeAndWrite then takes the way
// through the work area and the buffer change. A full buffer is left as it
// was.
int ZAV_ManagedResourceObject::writeNamedInPlace(const char* name, long dataType, const char* text, long number,
                                                 bool numeric, int checkpoint) {
  if (currentBuffer == nullptr) return ZAV_Buffer::kFull;
  char code[16];
  ZAV_TextWriter digits(code);
  digits.hex(static_cast<unsigned>(dataType & 0xFF), 2);
  if (numeric) digits.hex(static_cast<unsigned>(number), 8);
  const std::string_view attribute(orEmpty(name));
  const std::string_view value(numeric ? "" : orEmpty(text));
  const std::string_view head(code, digits.length());
  if (attribute.size() + head.size() + value.size() > sizeof fieldValue - 1) return ZAV_Buffer::kFull;
  if (checkpoint > 0) lastCheckpoint = checkpoint;
  return currentBuffer->appendField("FN", "00", attribute, head, value, checkpoint);
}

// The usual attribute field of the resource types (form "N", the type's two
// digits, then the text or the number's eight digits), written in line when
// the current buffer holds it; otherwise the general way, which composes,
// cuts and changes buffers.
int ZAV_ManagedResourceObject::attribute(std::string_view code, const char* text) {
  const std::string_view value(orEmpty(text));
  if (currentBuffer != nullptr && code.size() + 2 + value.size() <= sizeof fieldValue - 1) {
    int rc = currentBuffer->appendField("FN", "00", code, "04", value);
    if (rc != ZAV_Buffer::kFull) return rc;
  }
  return composeAndWrite(code.data(), 4, text, 0, "N", 0);
}

int ZAV_ManagedResourceObject::numberAttribute(std::string_view code, long dataType, long number) {
  if (currentBuffer != nullptr) {
    char digits[10];
    zavWriteHex(digits, static_cast<unsigned>(dataType & 0xFF), 2);
    zavWriteHex(digits + 2, static_cast<unsigned>(number), 8);
    int rc = currentBuffer->appendField("FN", "00", code, std::string_view(digits, sizeof digits));
    if (rc != ZAV_Buffer::kFull) return rc;
  }
  return composeAndWrite(code.data(), dataType, nullptr, number, "N", 0);
}

// A field under its own name (form "R") of data type 0 or 4, written in line
// when the current buffer holds it; otherwise the general way. Both texts
// are terminated (the general way reads them as such).
int ZAV_ManagedResourceObject::field(std::string_view name, long dataType, std::string_view value, int checkpoint) {
  if (currentBuffer != nullptr && name.size() < kFieldNameArea && value.size() < sizeof fieldValue) {
    if (checkpoint > 0) lastCheckpoint = checkpoint;
    int rc = currentBuffer->appendField(name, dataType == 4 ? "04" : "00", value, {}, {}, checkpoint);
    if (rc != ZAV_Buffer::kFull) return rc;
  }
  return composeAndWrite(name.data(), dataType, value.data(), 0, "R", checkpoint);
}

int ZAV_ManagedResourceObject::targetFieldBase(const char* name, long dataType, const char* value, const char* form,
                                               int checkpoint) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::targetFieldBase", 3, {name, value, checkpoint});
  long number = 0;
  if ((dataType == 10 || dataType == 21) && value) number = std::strtol(value, nullptr, 10);
  int rc = composeAndWrite(name, dataType, value, number, form, checkpoint);
  trace.setResult(rc);
  return rc;
}

int ZAV_ManagedResourceObject::targetFieldBase(const char* name, long dataType, long number, const char* form,
                                               int checkpoint) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::targetFieldBase", 3, {name, static_cast<int>(number)});
  int rc = composeAndWrite(name, dataType, nullptr, number, form, checkpoint);
  trace.setResult(rc);
  return rc;
}

int ZAV_ManagedResourceObject::addComposed(std::string_view name, const char* type, std::string_view value,
                                           int checkpoint) {
  if (checkpoint > 0) lastCheckpoint = checkpoint;
  return currentBuffer->appendField(name, type, value, {}, {}, checkpoint);
}

// Writes the composed field (composedName/fieldType/composedValue) to the current
// buffer, changing buffers when it is full.
int ZAV_ManagedResourceObject::writeComposed(int checkpoint) {
  if (currentBuffer == nullptr) {
    currentBuffer = queueManager->getNewBuffer(&domains, 1);
    if (currentBuffer == nullptr) {
      zavLogError("ZAV_ManagedResourceObject::targetFieldBase(char*,long,char*,char*,int)", 1, 1, __LINE__, 2,
                  {"ZAV_ManagedResourceObject::targetFieldBase", "No buffer from the queue manager"});
      return ZAV_Buffer::kFull;
    }
  }
  int rc = addComposed(composedName, fieldType, composedValue, checkpoint);
  if (rc != ZAV_Buffer::kFull || changing) return rc;
  return changeBuffer(checkpoint);
}

// Which checkpoint the full buffer goes back to before the field that did not
// fit moves on: 0 none, 1 the function header, 2 the object's class field.
int ZAV_ManagedResourceObject::rollbackFor(int checkpoint) {
  bool isName = equal(keptValue, objectName());
  bool isFunction = equal(keptValue, currentFunction);
  bool whole = purgeField || wholeRecord;
  if (objectCount >= 2) {
    if (whole) return 2;
    if (checkpoint == 0 && !isName) return 0;
    if (checkpoint == 2) return 0;
    return 2;
  }
  if (checkpoint == 0 && !isName && !isFunction && !whole) return 0;
  if (checkpoint == 1 && isFunction) return 0;
  return 1;
}

int ZAV_ManagedResourceObject::changeBuffer(int checkpoint) {
  zavCopyField(keptName, composedName);
  std::strcpy(keptType, fieldType);
  zavCopyField(keptValue, composedValue);

  int rollback = rollbackFor(checkpoint);
  if (rollback != 0) {
    int rc = currentBuffer->returnToLastCheckpoint(rollback);
    if (rc != 0) return rc;
  }
  currentBuffer = queueManager->getNewBuffer(&domains, 1);
  if (currentBuffer == nullptr) {
    zavLogError("ZAV_ManagedResourceObject::targetFieldBase(char*,long,char*,char*,int)", 2, 1, __LINE__, 2,
                {"ZAV_ManagedResourceObject::targetFieldBase", "No buffer from the queue manager"});
    return ZAV_Buffer::kFull;
  }

  changing = 1;
  bool closing = equal(keptName, "FUNC") && checkpoint == 0;  // a closing field written as a value
  int rc = 0;
  if (equal(keptValue, currentFunction) || closing) {
    rc = addComposed(keptName, keptType, keptValue, closing ? 0 : 1);
  } else {
    const char* function = currentFunction;
    if (equal(currentFunction, "REBUILD") && checkpoint != 2 && rollback == 0) {
      // The rest of a rewritten object goes on as BUILD (REBUILD would wipe
      // what the full buffer gave the host); the next object header resumes
      // REBUILD. An object rolled back to its start moves whole and stays
      // REBUILD.
      std::strcpy(currentFunction, "BUILD");
      resumeRebuild = 1;
    }
    rc = addComposed("FUNC", "00", function, 1);
    if (rc == 0 && checkpoint == 0) {
      bool delink = equal(currentFunction, "DELINKAB");
      bool isName = equal(keptValue, objectName());
      rc = addComposed("CN", "00", orEmpty(delink ? secondClass : firstClass), 2);
      if (rc == 0) rc = addComposed("NR", "00", delink ? secondName : myName, 0);
      if (rc == 0 && !isName) rc = addComposed(keptName, keptType, keptValue, 0);
    } else if (rc == 0 && checkpoint == 2) {
      rc = addComposed(keptName, keptType, keptValue, 2);
    }
  }
  changing = 0;
  if (rc != 0) {
    // The field is too large for any buffer: leave the new buffer empty
    // rather than ending in a header.
    currentBuffer->returnToLastCheckpoint(1);
    objectCount = 0;
    return rc;
  }
  // The object in progress continues in the new buffer and counts as its
  // first object, so a later object that does not fit never rolls it back.
  objectCount = (checkpoint == 0 && !closing) || checkpoint == 2 ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Headers.

int ZAV_ManagedResourceObject::writeHeader(const char* function) {
  objectCount = 0;
  resumeRebuild = 0;
  zavCopyField(currentFunction, static_cast<int>(sizeof currentFunction), function);
  return field("FUNC", 0, function, 1);
}

int ZAV_ManagedResourceObject::funcBuild() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcBuild", 3);
  return writeHeader("BUILD");
}
int ZAV_ManagedResourceObject::funcReBuild() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcReBuild", 3);
  return writeHeader("REBUILD");
}
int ZAV_ManagedResourceObject::funcPurge() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcPurge", 3);
  return writeHeader("PURGE");
}
int ZAV_ManagedResourceObject::funcPurgeOld() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcPurgeOld", 3);
  return writeHeader("PURGE_OLD");
}
int ZAV_ManagedResourceObject::funcReset() {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcReset", 3);
  return writeHeader("RESET");
}
int ZAV_ManagedResourceObject::funcDelinkAB(int type) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcDelinkAB", 3, {type});
  linkType = type;
  return writeHeader("DELINKAB");
}

int ZAV_ManagedResourceObject::funcPurgeStatus(int status) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::funcPurgeStatus", 3, {status});
  char value[16];
  ZAV_TextWriter(value).hex(static_cast<unsigned>(status), 8);
  resumeRebuild = 0;
  purgeField = 1;
  int rc = field("P_S", 0, value, 0);
  purgeField = 0;
  trace.setResult(rc);
  return rc;
}

int ZAV_ManagedResourceObject::setFieldValue(const char* name, int dataType, const char* value) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::setFieldValue", 3, {name, value});
  return targetFieldBase(name, dataType, value, "R", 0);
}

// ---------------------------------------------------------------------------
// Objects.

int ZAV_ManagedResourceObject::targetObjectBase(const char* cls, const char*, const char* classForm,
                                                const char* nameForm) {
  if (!equal(currentFunction, "DELINKAB")) firstClass = cls;
  if (resumeRebuild && equal(currentFunction, "BUILD")) {
    // A new header starts a new run: this object is its first.
    resumeRebuild = 0;
    std::strcpy(currentFunction, "REBUILD");
    int count = objectCount;
    objectCount = 0;
    int rc = field("FUNC", 0, "REBUILD", 1);
    objectCount = count > 0 ? 1 : 0;
    if (rc != 0) return rc;
  }
  int rc = field(equal(classForm, "R") ? "CR" : "CN", 0, orEmpty(cls), 2);
  if (rc != 0) return rc;
  if (!equal(nameForm, "R")) {
    return reportInvalid("targetObjectBase(char*,char*,char*,char*)", "targetObjectBase", 1,
                         "The opflag field has an invalid value", nameForm, ZAV_MRO_BAD_OPFLAG);
  }
  rc = field("NR", 0, objectName(), 0);
  return rc;
}

int ZAV_ManagedResourceObject::writeDelinkLink() {
  const DelinkRow& row = kDelinkTable[(linkType >= 1 && linkType <= 16 ? linkType : 16) - 1];
  wholeRecord = 1;
  int rc;
  if (equal(row.field, "LA") || equal(row.field, "LPA")) {
    ZAV_TextWriter link(linkValue);
    linkPart(link, 'N', firstClass);
    linkPart(link, 'R', myName);
    rc = field(row.field, 0, linkValue, 0);
  } else {
    zavCopyField(linkFieldName, static_cast<int>(sizeof linkFieldName), row.field);
    rc = targetLinkBase(row.thisId, firstClass, myName, row.otherId);
  }
  wholeRecord = 0;
  return rc;
}

int ZAV_ManagedResourceObject::targetObjectMRO(const char* cls, const char* name, const char* instance) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::targetObjectMRO", 3, {cls, name, instance});
  bool delink = equal(currentFunction, "DELINKAB");
  secondObject = 0;
  objectCount += 1;
  if (objectCount > 1 && delink) secondObject = 1;
  if (instance != nullptr) {
    getMyName(name, instance);
  } else if (equal(cls, "0803")) {
    buildAggregateName(objectName(), name);
  } else {
    getMyName(name);
  }
  if (objectCount == 1 || !delink) {
    firstClass = cls;
  } else {
    secondClass = cls;
    objectCount = 0;
  }
  int rc = 0;
  if (!delink) {
    rc = targetObjectBase(cls, name, "N", "R");
  } else if (secondObject) {
    rc = targetObjectBase(cls, name, "N", "R");
    if (rc == 0) rc = writeDelinkLink();
  }
  secondObject = 0;
  trace.setResult(rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Names.

// Names are written straight into their 254-character areas: the writer cuts
// them there as a copy of the whole text would be cut.
int ZAV_ManagedResourceObject::buildFullName(char* out, const char* name, const char* instance) {
  ZAV_TextWriter full(out, ZAV_MRO_NAME_MAX + 1);
  full.text(namePrefix).text(name);
  if (instance != nullptr) full.text(",2.999.2.1.240=").text(instance);
  int length = static_cast<int>(full.length());
  return length > ZAV_MRO_NAME_MAX ? length : 0;
}

void ZAV_ManagedResourceObject::buildAggregateName(char* out, const char* name) {
  ZAV_TextWriter(out, ZAV_MRO_NAME_MAX + 1).text("2.999.1.0.0.3519=Dravimet,2.999.1.0.0.6467=").text(name);
}

int ZAV_ManagedResourceObject::getMyName(const char* name, const char* instance) {
  int rc = buildFullName(objectName(), name, instance);
  return rc;
}

// ---------------------------------------------------------------------------
// Links.

int ZAV_ManagedResourceObject::targetLinkBase(const char* thisField, const char* otherClass, const char* otherName,
                                              const char* otherField) {
  ZAV_TextWriter link(linkValue);
  linkPart(link, 'N', thisField);
  linkPart(link, 'N', otherClass);
  linkPart(link, 'R', otherName);
  linkPart(link, 'N', otherField);
  int rc = field(linkFieldName, 0, linkValue, 0);
  return rc;
}

// A parent link "field" naming `parentClass` and `parentName` (already the
// name to write).
int ZAV_ManagedResourceObject::writeParentLink(const char* linkField, const char* parentClass, const char* parentName) {
  const std::string_view cls(orEmpty(parentClass)), name(orEmpty(parentName));
  if (currentBuffer != nullptr && cls.size() + name.size() + 10 < sizeof linkValue) {
    // Written in place, in pieces, when the buffer holds it: the value needs
    // no composing first.
    char classPart[5], namePart[5];
    classPart[0] = 'N';
    zavWriteHex(classPart + 1, cls.size() + 4, 4);
    namePart[0] = 'R';
    zavWriteHex(namePart + 1, name.size() + 4, 4);
    const std::string_view parts[4] = {{classPart, 5}, cls, {namePart, 5}, name};
    int rc = currentBuffer->appendFieldParts(linkField, "00", parts, 4);
    if (rc != ZAV_Buffer::kFull) return rc;
  }
  ZAV_TextWriter link(linkValue);
  linkPart(link, 'N', parentClass);
  linkPart(link, 'R', parentName);
  return field(linkField, 0, linkValue, 0);
}

int ZAV_ManagedResourceObject::linkParentBase(const char* parentClass, const char* parentName, const char*,
                                              const char*) {
  char parent[ZAV_MRO_NAME_MAX + 1];
  buildFullName(parent, parentName, nullptr);
  return writeParentLink("LP", parentClass, parent);
}

int ZAV_ManagedResourceObject::linkAggParentBase(const char* parentClass, const char* parentName, const char*,
                                                 const char*) {
  char parent[ZAV_MRO_NAME_MAX + 1];
  buildFullName(parent, parentName, nullptr);
  return writeParentLink("LPA", parentClass, parent);
}

int ZAV_ManagedResourceObject::linkAggParentBase2(const char* parentClass, const char* parentName, const char*,
                                                  const char*) {
  char parent[ZAV_MRO_NAME_MAX + 1];
  zavCopyField(parent, static_cast<int>(sizeof parent), parentName);
  return writeParentLink("LPA", parentClass, parent);
}

// ---------------------------------------------------------------------------
// Objects with their display fields.

int ZAV_ManagedResourceObject::createObjectView(const char* cls, const char* name, const char* displayName,
                                                const char* displayRestype, int displayStatus, const char* other,
                                                const char* linkToTop, const char* linkToRes,
                                                const char* parentClass, const char* parentName) {
  int rc = targetObjectBase(cls, name, "N", "R");
  if (rc == 0 && displayName) rc = setDisplayName(displayName);
  if (rc == 0 && displayRestype) rc = setDisplayRestype(displayRestype, "N");
  if (rc == 0 && displayStatus != 0) rc = setDisplayStatus(displayStatus);
  if (rc == 0 && other) rc = setOtherData(other);
  if (rc == 0 && linkToTop) rc = setLinkToTop(linkToTop);
  if (rc == 0 && linkToRes) rc = setLinkToRes(linkToRes);
  if (rc == 0 && parentClass) {
    if (equal(parentClass, "07D0") || equal(parentClass, "07D1") || equal(parentClass, "Network_View_Class") ||
        equal(parentClass, "Configuration_Peer_View_Class") ||
        (equal(parentClass, "0807") && equal(cls, "0812"))) {
      rc = linkParentBase(parentClass, parentName, "LP", "NR");
    } else if (equal(parentClass, "0812") && equal(cls, "0803")) {
      rc = linkAggParentBase("0812", parentName, "LPA", "NR");
      if (rc == 0) {
        rc = writeParentLink("LA", "0807", networkName);
      }
    } else if (equal(parentClass, "0803")) {
      rc = linkAggParentBase2("0803", parentName, "LPA", "NR");
    } else {
      rc = linkAggParentBase(parentClass, parentName, "LPA", "NR");
    }
  }
  return rc;
}

int ZAV_ManagedResourceObject::reportInvalid(const char* signature, const char* shortName, int major,
                                             const char* message, const char* value, int result) {
  char module[128];
  ZAV_TextWriter(module).text(kClass).text(signature);
  char name[96];
  ZAV_TextWriter(name).text(kClass).text(shortName);
  zavLogError(module, static_cast<uint16_t>(major), 1, __LINE__, 2, {name, message, orEmpty(value)});
  return result;
}

int ZAV_ManagedResourceObject::setDisplayName(const char* text) {
  return attribute("0BD0", text);
}

int ZAV_ManagedResourceObject::setDisplayRestype(const char* restype, const char* form) {
  if (equal(form, "N")) return field("TN", 0, orEmpty(restype), 0);
  if (equal(form, "R")) return field("TR", 0, orEmpty(restype), 0);
  return 0;
}

int ZAV_ManagedResourceObject::setDisplayStatus(int status) {
  if (status < 129 || status > 132) {
    char value[16];
    ZAV_TextWriter(value).decimal(status);
    return reportInvalid("setDisplayStatus(int)", "setDisplayStatus", 1, "The status field has an invalid value",
                         value, ZAV_MRO_BAD_STATUS);
  }
  return numberAttribute("0BD2", 10, status);
}

int ZAV_ManagedResourceObject::setOtherData(const char* text) {
  if (text == nullptr) return 0;
  return attribute("0BD1", text);
}

int ZAV_ManagedResourceObject::setLinkToTop(const char* flag) {
  if (equal(flag, "Y")) return field("LT", 0, "", 0);
  if (equal(flag, "N")) return 0;
  return reportInvalid("setLinkToTop(char*)", "setLinkToTop", 1, "The linkToTop field has an invalid value", flag,
                       ZAV_MRO_BAD_LINKTOTOP);
}

int ZAV_ManagedResourceObject::setLinkToRes(const char* flag) {
  bool aggregate = equal(firstClass, "0803");
  if (equal(flag, "R")) return field("LRR", 0, "", 0);
  if (aggregate) return 0;
  if (equal(flag, "A")) return field("LAR", 0, "", 0);
  return reportInvalid("setLinkToRes(char*)", "setLinkToRes", 1, "The linkres field has an invalid value", flag,
                       ZAV_MRO_BAD_LINKRES);
}

int ZAV_ManagedResourceObject::setMacAddress(const char* mac) {
  const char* text = orEmpty(mac);
  size_t length = std::strlen(text);
  if (std::strncmp(text, "000000000000", 12) == 0) return 0;
  if (length >= 13) return attribute("0BB8", text);
  if (length == 12) return attribute("0BDD", text);
  return reportInvalid("setMacAddress(char*)", "setMacAddress", 1, "The MAC Address field has an invalid value", text,
                       ZAV_MRO_BAD_MAC);
}

int ZAV_ManagedResourceObject::setOtherDataField(const char* other, const char* mac) {
  if (other && *other) {
    ZAV_TextWriter(otherData).text(other).text(",MAC Address=").text(mac);
  } else if (mac && *mac) {
    ZAV_TextWriter(otherData).text("MAC Address=").text(mac);
  } else {
    otherData[0] = '\0';
  }
  return 0;
}

int ZAV_ManagedResourceObject::layoutViewMRO(const char* cls, const char* name, const char*, const char* view) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::layoutViewMRO", 3, {cls, view});
  // The layout is an object of its own: if it does not fit, the object it
  // belongs to stays whole in the full buffer.
  objectCount += 1;
  int rc = createObjectView("07D3", name, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0) rc = setFieldValue("FN", 0, "0BDB0A00000009");
  if (rc == 0) {
    std::strcpy(linkFieldName, "L");
    rc = targetLinkBase("13AB", "07D2", view, "13AE");
  }
  if (rc == 0) {
    std::strcpy(linkFieldName, "L");
    rc = targetLinkBase("13B1", cls, name, "13AF");
  }
  trace.setResult(rc);
  return rc;
}

char* ZAV_ManagedResourceObject::KVparseCmd(const char* key, const char* text, const char* delimiters) {
  ZAV_TraceScope trace("ZAV_ManagedResourceObject::KVparseCmd", 2, {key, text});
  if (key == nullptr || text == nullptr || *key == '\0') return nullptr;
  // Only what the work area holds of the text is searched; the value alone
  // is copied there.
  const std::string_view whole(text, strnlen(text, sizeof parseArea - 1));
  const size_t found = whole.find(key);
  if (found == std::string_view::npos) return nullptr;
  std::string_view value = whole.substr(found + std::strlen(key));
  if (delimiters != nullptr) {
    const size_t begin = value.find_first_not_of(delimiters);
    if (begin == std::string_view::npos) return nullptr;
    value = value.substr(begin);
    value = value.substr(0, value.find_first_of(delimiters));
  }
  zavCopyField(parseArea, value);
  return parseArea;
}
