// The module entry: class registration in ext_main, and the library entry routine.
#include "platform.h"
#include "velmo.h"

extern "C" int32_t ext_main(void*) {
  host_class* c = class_new(
      "velmo~", reinterpret_cast<host_method>(velmo_new), reinterpret_cast<host_method>(z_dsp_free),
      static_cast<int64_t>(sizeof(velmo_object)), nullptr, host_code_list, host_code_end);

  class_addmethod(c, reinterpret_cast<host_method>(velmo_dsp64), "dsp64", host_code_host,
                  host_code_end);
  class_addmethod(c, reinterpret_cast<host_method>(velmo_float), "float", host_code_number,
                  host_code_end);
  class_addmethod(c, reinterpret_cast<host_method>(velmo_assist), "assist", host_code_host,
                  host_code_end);

  // Each attribute is kept by the host straight in its field and labelled right after it is
  // added; the label is translated for the user, the attribute name is not.
  class_addattr(c, attr_offset_new("hi", gensym("float64"), 0, nullptr, nullptr, kHiByteOffset));
  {
    host_symbol* label = gensym_tr("Maximum Value");
    class_attr_addattr_format(c, "hi", "label", gensym("symbol"), 0, "s", label);
  }
  class_addattr(c, attr_offset_new("lo", gensym("float64"), 0, nullptr, nullptr, kLoByteOffset));
  {
    host_symbol* label = gensym_tr("Minimum Value");
    class_attr_addattr_format(c, "lo", "label", gensym("symbol"), 0, "s", label);
  }

  class_dspinit(c);
  const int32_t result = class_register(gensym("box"), c);
  // Only a registered class is published: instances are allocated from velmo_class.
  velmo_class = c;
  return result;
}

int32_t velmo_dllmain(void* module, uint32_t reason, void*) {
  if (reason == kProcessAttach) {
    DisableThreadLibraryCalls(static_cast<module_handle>(module));
  }
  return 1;
}
