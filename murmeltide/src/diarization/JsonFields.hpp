#pragma once

// Strict reading of the diarization records' JSON forms. nlohmann turns booleans into numbers
// and numbers into other kinds silently; a stored record must hold each key with its own type.
// Missing keys throw nlohmann's out_of_range, wrong types its type_error.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmeltide::json_fields {

template <typename Json>
[[noreturn]] void wrongType(const char* wanted, const Json& value) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + wanted + ", but is " + value.type_name(), nullptr);
}

template <typename Json>
const Json& object(const Json& j) {
    if (!j.is_object())
        wrongType("object", j);
    return j;
}

template <typename T, typename Json>
T number(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_number())
        wrongType("number", v);
    return v.template get<T>();
}

template <typename Json>
std::int64_t integer(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_number_integer())
        wrongType("integer", v);
    return v.template get<std::int64_t>();
}

template <typename Json>
bool boolean(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_boolean())
        wrongType("boolean", v);
    return v.template get<bool>();
}

template <typename Json>
std::string string(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_string())
        wrongType("string", v);
    return v.template get<std::string>();
}

template <typename Json>
const Json& array(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_array())
        wrongType("array", v);
    return v;
}

template <typename T, typename Json>
std::vector<T> numbers(const Json& j, const char* key) {
    std::vector<T> out;
    const Json& v = array(j, key);
    out.reserve(v.size());
    for (const Json& x : v) {
        if (!x.is_number())
            wrongType("number", x);
        out.push_back(x.template get<T>());
    }
    return out;
}

}  // namespace murmeltide::json_fields
