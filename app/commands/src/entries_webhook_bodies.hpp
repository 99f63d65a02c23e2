// The entries of the webhook commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void list_webhooks(Call& call);
void save_webhook(Call& call);
void delete_webhook(Call& call);
void test_webhook(Call& call);
void list_webhook_deliveries(Call& call);

}  // namespace rure::app::commands::entries
