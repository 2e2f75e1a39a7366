#pragma once

// The two process-wide JSON documents of the escalator analysis and the one lookup
// that reads them.
//
// g_algo_config holds the thresholds of the older per-sensor analysis (sections
// such as "DispAnalysis" and "ObjExtractor"), g_event_config those of the event
// detectors (the frame rate "fps" and one section per detector). Both stay null
// until init_algo_config and init_event_config load them; every value sits under the
// top-level member "config". Nothing locks them: a caller loads them before any
// detector or monitor runs and leaves them alone while those run on other threads,
// which the lookups allow because they never change a document.

#include <json/json.h>

extern Json::Value g_algo_config;
extern Json::Value g_event_config;

// The number at "config" / in_section / in_key of in_doc, or at "config" / in_key
// when in_section is null. A document that is not an object, a missing member, a
// section that is not an object or a value that is not a number reads as 0.
double config_number(const Json::Value& in_doc, const char* in_section, const char* in_key);

// config_number truncated toward zero, saturated at the int range.
int config_number_int(const Json::Value& in_doc, const char* in_section, const char* in_key);

// config_number saturated at the float range.
float config_number_float(const Json::Value& in_doc, const char* in_section, const char* in_key);
