// What a trip does: write a value into a kernel file node, or power off.
#pragma once

#include <memory>
#include <string>

class ThermalAction {
public:
    ThermalAction(std::string name, std::string arg, std::string fileNode)
        : mName(std::move(name)), mArg(std::move(arg)), mFileNode(std::move(fileNode)) {}
    virtual ~ThermalAction() = default;
    // 0 when done, -1 on failure (logged).
    virtual int execute();

    // The kind follows the name: "shutdown" powers off, anything else writes.
    static std::unique_ptr<ThermalAction> create(std::string name, std::string arg, std::string fileNode);

    std::string mName;
    std::string mArg;
    std::string mFileNode;
};

// Asks the platform for an orderly power-off.
class ThermalActionShutdown : public ThermalAction {
public:
    using ThermalAction::ThermalAction;
    int execute() override;
};

// Writes the argument into the file node (an existing node; no newline).
class ThermalActionCommon : public ThermalAction {
public:
    using ThermalAction::ThermalAction;
    int execute() override;
};
