// One vocabulary for a property in every front end's JSON (brcam's --json, the live view's
// API): the same names for its value, limits and allowed values, numbers as numbers. A
// template over the JSON type, so that the stand-in host needs no JSON library of its own.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "host/HostProtocol.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Wording.h"

namespace standin {

// A property's value as JSON: a number for an Integer or Float property whose text is one,
// the camera's text otherwise.
template <typename Json>
Json ValueJson(int type, const std::string& text) {
    if (type == dev::Integer || type == dev::Float) {
        const std::optional<double> number = ParseNumber(text);
        if (number && std::isfinite(*number)) {
            if (type == dev::Integer) return Json(static_cast<long long>(*number));
            return Json(*number);
        }
    }
    return Json(text);
}

// {"name", "type", "value" (the camera's text; null when it could not be read), "number" (the
// value as a number for an Integer or Float property, else null), "readOnly", "limits"
// ({"low", "high"} or null), "allowed" (texts), and "readError" ({"code", "message"}) when the
// read failed.
template <typename Json>
Json PropertyJson(const PropertyInfo& info) {
    const bool read = info.readStatus == 0;
    Json property = Json::object();
    property["name"] = info.name;
    property["type"] = PropertyTypeName(info.type);
    property["value"] = read ? Json(info.value) : Json(nullptr);
    const Json value = read ? ValueJson<Json>(info.type, info.value) : Json(nullptr);
    property["number"] = value.is_number() ? value : Json(nullptr);
    property["readOnly"] = info.readOnly;
    Json limits = Json(nullptr);
    if (info.hasLimits) {
        // An Integer property's limits as whole numbers.
        const auto limit = [&info](double value) {
            return info.type == dev::Integer && value == std::floor(value) &&
                           std::fabs(value) < 1e15
                       ? Json(static_cast<long long>(value))
                       : Json(value);
        };
        limits = Json::object();
        limits["low"] = limit(info.low);
        limits["high"] = limit(info.high);
    }
    property["limits"] = limits;
    property["allowed"] = info.allowedValues;
    if (!read) {
        Json error = Json::object();
        error["code"] = info.readStatus;
        error["message"] = info.value;
        property["readError"] = error;
    }
    return property;
}

}  // namespace standin
