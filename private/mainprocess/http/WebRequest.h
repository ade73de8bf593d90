// What the web-interface requests share: one signed POST and the reading of
// its reply. The requests themselves are split by purpose over the files of
// this folder, so a program that links only some of them pulls only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/httpc/include/Httpc.h"

namespace WebRequest {

constexpr int kWebCodeOk = 200;

const char* WebText(const char* text);
bool WebEmpty(const char* text);
// Copies at most size - 1 characters and terminates.
void WebCopy(char* out, size_t size, const std::string& text);
std::string WebVersionText();

// The reply of one request, its transport result and parse.
struct WebExchange {
    int transport = 0;
    bool parsed = false;
    Internal::Json::Value root;
};

// Builds the body of data, signs it and posts it with the header callback.
WebExchange WebSignedPost(const char* host, const char* path, const char* key, const char* secret,
                          const char* token, const Internal::Json::Value& data, HttpcHeaderCallback headers,
                          uint8_t* ipv6Used, const char* logKind);
bool WebReplyParsed(const WebExchange& ex);
bool WebHas(const Internal::Json::Value& object, const char* name);
// "code" as an integer, also from a numeric text.
int WebCode(const Internal::Json::Value& root);
// 0 for code 200, the service's code otherwise; -1 for a reply without a
// code, kWebErrTransport when the request did not get through.
int WebCodeResult(const WebExchange& ex);

}  // namespace WebRequest
