/*
 * Holds the process-wide log and settings pointers together with the do-nothing objects they first
 * point at.
 */
#include "engine/base/host_services.h"

namespace qor::zo::log {
namespace {

NullLogService g_null_log_service;

}  // namespace

LogService* g_log_service = &g_null_log_service;

NullLogService& DefaultLogService() { return g_null_log_service; }

// Being the class's first virtual that is neither pure nor inline, it ties the vtable to this
// source file.
LogService::~LogService() = default;

}  // namespace qor::zo::log

namespace qor::zo::system {
namespace {

NullSystemProperty g_null_system_property;

}  // namespace

SystemProperty* g_system_property = &g_null_system_property;

NullSystemProperty& DefaultSystemProperty() { return g_null_system_property; }

SystemProperty* GetSystemProperty() { return g_system_property; }

SystemProperty::~SystemProperty() = default;

}  // namespace qor::zo::system
