// The chip and its devices.
namespace zt9::soc {}
