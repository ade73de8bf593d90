// What the media layer needs of an IoT client, through which other
// devices' channels become remote channels. No component of this program
// registers these keys; a client plugged in later registers
// "Iot::IClientManager" and "Iot::IClient".
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "src/base/src/FactoryManager.h"
#include "src/media/Media.h"

namespace Iot {

// Resolves how to reach a remote device to its device id.
class IClientManager {
public:
    class IFactory : public Base::Detail::TFactory<IClientManager> {
    public:
        using TFactory::TFactory;
    };

    virtual ~IClientManager() = default;
    // The device id of the device a "ConnectInfo" object describes,
    // registering the device when it is new; empty when it cannot.
    virtual std::string ResolveDevice(const Json::Value& connectInfo) = 0;
};

// The client of one remote device.
class IClient {
public:
    // Registered under "Iot::IClient": the client of a device id, or
    // empty.
    class IFactory : public Base::Detail::IFactory {
    public:
        using Base::Detail::IFactory::IFactory;
        virtual std::shared_ptr<IClient> GetInstance(const std::string& deviceId) = 0;
    };

    virtual ~IClient() = default;
    // The remote device's "Media::IMedia" component, or empty.
    virtual std::shared_ptr<Media::IMedia> GetMedia() = 0;
};

}  // namespace Iot
