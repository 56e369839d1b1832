#pragma once

namespace tapmira {

// Asked by the input worker, on its thread, before it performs each task.
class InputPrecheck {
  public:
    virtual ~InputPrecheck() = default;
    virtual void before_input() = 0;
};

}  // namespace tapmira
