// The module's class factory, handed to the host through GetPluginFactory. The first
// call creates the factory; later calls while it lives share it with one more reference.
#include "public.sdk/source/main/pluginfactory.h"

#include "pluginterfaces/vst/ivstcomponent.h"

using namespace Steinberg;

namespace {

const PFactoryInfo kFactoryInfo ("VORDALEN", "", "", Vst::kDefaultFactoryFlags);

} // namespace

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory ()
{
	if (gPluginFactory)
	{
		gPluginFactory->addRef ();
		return gPluginFactory;
	}
	gPluginFactory = new CPluginFactory (kFactoryInfo);
	return gPluginFactory;
}
