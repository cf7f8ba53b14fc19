// Names of the tenant's private realtime channels.

function tenantKey(tenant) {
  if (!tenant || typeof tenant !== 'object') return '';
  const key = tenant.tenancy_db_name || tenant.id;
  return key === undefined || key === null ? '' : String(key);
}

// "tenant." + the tenant key with every "." replaced by "--", then "." + suffix when given.
export function tenantChannel(tenant, suffix) {
  const base = `tenant.${tenantKey(tenant).replaceAll('.', '--')}`;
  return suffix ? `${base}.${suffix}` : base;
}

export function userTenantChannel(tenant, userId) {
  return tenantChannel(tenant, `user.${userId}`);
}
