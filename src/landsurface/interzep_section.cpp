// Reading "[interception_model]" into interception_parameters, and what each
// method number stands for.
#include "framework/diagnostics.h"
#include "landsurface/interzep.h"
#include "setup/section_reader.h"

namespace velmo {

// Accepts only the eight listed numbers; any other returns t without known set. The tens digit a
// picks the input order, the snow canopy (2 and up) and the energy balance (3 and up). The units
// digit b picks the limit. For example, 32 gives a = 3 and b = 2: before the snow model, limited
// by the potential interception evaporation, with the canopy and its balance.
interception_method_traits InterceptionMethodTraits(int method) {
  interception_method_traits t;
  switch (method) {
    case 1:
    case 2:
    case 11:
    case 12:
    case 21:
    case 22:
    case 31:
    case 32:
      break;
    default:
      return t;
  }
  const int a = method / 10;
  const int b = method % 10;
  t.known = true;
  // Every canopy method, 21 and above, counts as running before the snow model.
  t.input = a == 0 ? interception_input::after_snow : interception_input::before_snow;
  t.limit = b == 1 ? interception_limit::potential_transpiration : interception_limit::potential_interception;
  t.snow_canopy = a >= 2;
  t.energy_balance = a >= 3;
  return t;
}

// Reads the section's lines in a fixed order, so the entries must appear in the control file in
// that order.
void interzeptionsmodellklasse::ReadSection() {
  section_reader in(*this, kReadingOn);
  interception_parameters& p = parameters;

  p.method = in.Integer(" method for ");
  traits = InterceptionMethodTraits(p.method);
  // Unknown methods stop the run before anything else is read.
  if (!traits.known) {
    *messages << "FATAL: method " << p.method
              << " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"
              << "[end-entry]";
    throw ErrorCode{kInterceptionMethodCode};
  }
  static constexpr method_name kInterceptionMethods[] = {
      {1, "after the snow model, evaporation limited by the potential transpiration"},
      {2, "after the snow model, evaporation limited by the potential interception evaporation"},
      {11, "before the snow model, evaporation limited by the potential transpiration"},
      {12, "before the snow model, evaporation limited by the potential interception evaporation"},
      {21, "snow canopy, evaporation limited by the potential transpiration"},
      {22, "snow canopy, evaporation limited by the potential interception evaporation"},
      {31, "snow canopy with its energy balance, evaporation limited by the potential transpiration"},
      {32,
       "snow canopy with its energy balance, evaporation limited by the potential interception evaporation"}};
  // Every number that passes the known check has an entry in kInterceptionMethods, so the
  // dereference finds one.
  ReportMethod(messages, in.Section(), *FindMethod(kInterceptionMethods, p.method));

  const auto output = [&](output_grid& grid, statistics_file& statistics, const std::string& what) {
    grid = in.Grid("name " + what + " grid for ", "write code " + what + " grid for ");
    statistics = in.Statistics("name " + what + " statistics file for ");
  };
  output(p.throughfall_grid, p.throughfall_statistics, "outflow");
  p.evaporation_grid = in.Grid("name potential interception evaporation grid for ",
                               "write code potential interception evaporation grid for ");
  p.evaporation_statistics = in.Statistics("name potential interception statistics file for ");
  output(p.storage_grid, p.storage_statistics, "interception storage");
  p.max_thickness = in.Number("parameter interception storage maximum water layer thickness for ");
  // A value of 1 lets the snow canopy read its stored grids and carried state from file.
  p.read_grids = in.Integer("readgrid parameter for ");
  // The canopy lines follow the read-grid switch, and they are read only for methods 21 and above.
  if (traits.snow_canopy) ReadSnowCanopySection(in);
  in.Close();
}

}  // namespace velmo
